#include "commands/hide_on_close.hpp"

namespace brindlewick {

void hide_on_close(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // On the main thread the hide is done at once; only then is the close cancelled.
  (void)window.hide();
  event.prevent_close();
}

}  // namespace brindlewick
