#pragma once
// The password dialog's window, apart from its main so that tests can build it in their
// own interpreter and look at it.
#include <optional>
#include <string>

#include "platform/dialog_placement.hpp"
#include "window/tk.hpp"

namespace quenvar::askpass {

struct Request {
  std::string prompt;                             // sudo's prompt, shown as it is
  std::string title;                              // the title line: the action it is for
  std::optional<platform::DialogPlacement> over;  // the window to centre on; none: the screen
};

// The title line for QUENVAR_ASKPASS_ACTION's value (null when unset).
std::string title_for(const char* action);

// The request from the prompt argument and the two variables the program set for sudo.
Request request_from_environment(const std::string& prompt);

// Builds the dialog on `tk`'s main window, placed and raised; OK and Cancel call
// ::askpass::ok and ::askpass::cancel, which the caller defines.
void build_dialog(window::tk::Interp& tk, const Request& request);

}  // namespace quenvar::askpass
