/*
 * Checks the record of which view listens for which event. Each registration gets an id, and a
 * view goes on hearing an event until its last registration is removed or the whole view is
 * forgotten. The test is one sequence on a single object, so later checks rest on earlier steps.
 */
#include "ostrel/host/view_listeners.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

TEST(ViewListeners, AViewHearsWhatItListensForUntilItsLastListenerOrItsPageGoes) {
  ViewListeners views;
  const auto first = views.add("main", "recording://state");
  const auto second = views.add("main", "recording://state");
  const auto widget = views.add("widget", "widget://saved");
  EXPECT_NE(first, second);
  EXPECT_NE(second, widget);

  // "mai" is only the start of a registered name and must not match, and "settings" was never
  // registered.
  struct Case {
    std::string_view view, event;
    bool listens;
  } before[] = {
      {"main", "recording://state", true},      {"main", "widget://saved", false},
      {"widget", "widget://saved", true},       {"widget", "recording://state", false},
      {"settings", "recording://state", false}, {"mai", "recording://state", false},
  };
  for (const auto& c : before) EXPECT_EQ(views.listens(c.view, c.event), c.listens) << c.view << " " << c.event;

  views.remove("main", "recording://state", first);
  EXPECT_TRUE(views.listens("main", "recording://state")) << "one listener is left";
  // The id is real but belongs to another view's event, so the listener for "main" stays.
  views.remove("main", "recording://state", widget);  // another's id removes nothing
  views.remove("main", "recording://state", 999);
  EXPECT_TRUE(views.listens("main", "recording://state"));
  views.remove("main", "recording://state", second);
  EXPECT_FALSE(views.listens("main", "recording://state"));

  views.add("main", "a");
  views.add("main-2", "a");
  views.forget("main");
  EXPECT_FALSE(views.listens("main", "a"));
  EXPECT_TRUE(views.listens("main-2", "a")) << "a view of a longer name keeps its listeners";
  EXPECT_TRUE(views.listens("widget", "widget://saved"));
  // Forgetting "main" does not restart the numbering, so an old id cannot remove a newer listener.
  EXPECT_GT(views.add("main", "a"), widget) << "ids are never reused";
}

}  // namespace
}  // namespace ostrel::host
