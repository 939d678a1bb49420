// Numbers between texts and values without the C locale: the GUI toolkit sets it from
// the desktop's, and a decimal comma (de_DE) would make every strtod/stod of "0.5" read 0.
#pragma once

namespace ostrel::number {

// The double whose shortest decimal text is the float's own, so 0.1f is written to
// JSON as 0.1 rather than 0.10000000149011612.
double widen_shortest(float value);

}  // namespace ostrel::number
