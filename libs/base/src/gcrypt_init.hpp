// libgcrypt's set-up, shared by the modules of base that use it.
#pragma once

namespace ostrel::detail {

// Before any other libgcrypt call; cheap after the first.
void init_gcrypt_once();

}  // namespace ostrel::detail
