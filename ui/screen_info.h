// The primary screen's size for code outside the toolkit, which may not see
// Qt. Callable from any thread: off the GUI thread the question is posted to
// the GUI thread and waited for briefly, since Qt's screen objects belong to
// that thread.
#pragma once

#include <string>

namespace ui {

// "<width>x<height>" of the primary screen in device-independent pixels;
// empty without the GUI application, without a screen, or when the GUI thread
// does not answer within two seconds.
std::string primaryScreenSizeText();

}  // namespace ui
