/*
 * Checks how the WhatsApp page init script is put together from its pieces and the settings. The
 * first test uses the built-in pieces and finds a marker from each piece, checking that they
 * appear in order: prelude, then kit, then tail, then bridge. It also checks that every
 * placeholder has been filled in. The second test uses small hand-made pieces to check that a
 * setting containing a quote is escaped and stays inside its JavaScript string.
 */
#include <gtest/gtest.h>

#include "whatsapp_web/page_script.h"

namespace kv::testing {
namespace {

TEST(PageScript, PiecesInOrderWithTheHostAndMenuLinkInPlace) {
  WhatsAppSettings settings;
  settings.whatsapp_origin = "https://web.whatsapp.com";
  settings.public_menu_origin = "https://kivrotan.com.br";
  // An empty kit would make the kit marker search below fail for the wrong reason, so this stops
  // the test early.
  const auto pieces = built_in_page_pieces();
  ASSERT_FALSE(pieces.kit.empty());
  const std::string script = build_whatsapp_init_script(settings);

  const auto prelude = script.find("__KIVROTAN_WA_VENDOR_BOOTED__");
  const auto kit = script.find("wppconnect-team/wa-js v4.6.0");
  const auto tail = script.find("__KIVROTAN_WPP_ERR__ =");
  const auto bridge = script.find("window.__KIVROTAN_WA_BRIDGE__ = true");
  ASSERT_NE(prelude, std::string::npos);
  ASSERT_NE(kit, std::string::npos);
  ASSERT_NE(tail, std::string::npos);
  ASSERT_NE(bridge, std::string::npos);
  EXPECT_LT(prelude, kit);
  EXPECT_LT(kit, tail);
  EXPECT_LT(tail, bridge);

  EXPECT_EQ(script.find("@WHATSAPP_HOST@"), std::string::npos);
  EXPECT_EQ(script.find("@MENU_URL@"), std::string::npos);
  EXPECT_NE(script.find("location.hostname !== \"web.whatsapp.com\""), std::string::npos);
  EXPECT_NE(script.find("var DEFAULT_MENU_URL = \"https://kivrotan.com.br\""), std::string::npos);
}

TEST(PageScript, MarkersAreQuotedSoNoSettingCanBreakOutOfItsString) {
  // The four pieces are given in the same order as they are joined.
  WhatsAppPagePieces pieces{"var h = \"@WHATSAPP_HOST@\";", "/*kit*/", "/*tail*/", "var m = \"@MENU_URL@\";"};
  WhatsAppSettings settings;
  settings.whatsapp_origin = "https://web.whatsapp.com";
  settings.public_menu_origin = "https://x\";alert(1);//";
  const std::string script = assemble_whatsapp_init_script(pieces, settings);
  EXPECT_NE(script.find("var h = \"web.whatsapp.com\";"), std::string::npos) << script;
  // The quote in the menu origin comes out as \", so the string is not closed early and alert(1)
  // stays inside the string as plain text.
  EXPECT_NE(script.find("var m = \"https://x\\\";alert(1);//\";"), std::string::npos) << script;
}

}  // namespace
}  // namespace kv::testing
