/*
 * Checks image decoding on real files that gdk-pixbuf encodes in memory, so the expected pixels
 * follow from one known fill colour. One test follows PNG and BMP bytes into packed RGBA; the
 * other feeds in empty, damaged, too wide, too large and absent files and checks the error text.
 */
#include "ostrel/host/components/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace ostrel::host {
namespace {

// A real image file of the given format, encoded by gdk-pixbuf.
std::string encoded(int width, int height, bool alpha, const char* format) {
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  // The colour reads as red, green, blue, alpha from the top byte down. Without an alpha channel
  // 0x40 is dropped, and decoding yields 0xff.
  gdk_pixbuf_fill(pixbuf, 0x10203040);
  g_autofree gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
  return std::string(buffer, size);
}

TEST(Image, DecodesFilesIntoPackedRgba) {
  struct Case {
    const char* format;
    bool alpha;
    unsigned char expected_alpha;
  } cases[] = {{"png", true, 0x40}, {"png", false, 0xff}, {"bmp", false, 0xff}};
  for (const auto& c : cases) {
    auto image = image_from_bytes(encoded(3, 2, c.alpha, c.format));
    ASSERT_TRUE(image) << c.format << ": " << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    // Three RGB pixels take 9 bytes, which gdk-pixbuf pads to 12 per row; packed RGBA must be 24
    // bytes.
    ASSERT_EQ(image->rgba.size(), 3u * 2 * 4) << "rows are packed, whatever the decoder's stride";
    EXPECT_EQ(image->rgba[0], 0x10);
    EXPECT_EQ(image->rgba[2], 0x30);
    EXPECT_EQ(image->rgba.back(), c.expected_alpha) << c.format;
  }
}

TEST(Image, RefusesWhatIsNoImageOrTooLarge) {
  EXPECT_TRUE(image_from_bytes("").error().starts_with("not an image"));
  EXPECT_TRUE(image_from_bytes("\x89PNG\r\n\x1a\n garbage").error().starts_with("not an image"));
  const std::string wide = encoded(kMaxImageSide + 1, 1, false, "png");
  EXPECT_EQ(image_from_bytes(wide).error(), "image is larger than 8192x8192");
  // One byte over the limit; the zeros are no image either, so this message shows that size is
  // checked first.
  EXPECT_TRUE(image_from_bytes(std::string(kMaxImageFileBytes + 1, '\0')).error().find("larger than") !=
              std::string::npos);
  EXPECT_TRUE(image_from_file("/nonexistent.png").error().starts_with("/nonexistent.png: No such file or directory"));
}

}  // namespace
}  // namespace ostrel::host
