// Wires the WhatsApp assistant into the desktop shell: its six page
// commands, the assistant switch of desktop_close, and its store views as
// child views of window "main".
#pragma once

#include <memory>

#include "shell/desktop/desktop_app.h"
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv {

// Makes the assistant (empty state, the store handle of the app, the store
// views of the app's platform) and fills the app's WhatsApp command slots.
// Main thread, after the main window was made (or could not be).
std::shared_ptr<WhatsAppAssistant> install_whatsapp_assistant(DesktopApp& app);

// Fills the command slots with the bodies working on `wa`.
void install_whatsapp_commands(DesktopApp& app, std::shared_ptr<WhatsAppAssistant> wa);

}  // namespace kv
