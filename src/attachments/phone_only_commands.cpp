// Commands that do their work only in the phone build; here they refuse with a fixed text.
#include "runtime/commands.hpp"

namespace corvl {

Task<Result<Json>> cmd_share_text(CommandContext, Args) {
  co_return err("share_text is the iOS export path — desktop saves via the browser download");
}

Task<Result<Json>> cmd_pick_image(CommandContext, Args) { co_return err("the native picker is only available on iOS"); }

}  // namespace corvl
