/*
 * Checks the scanner on small pages and the hash sources against fixed values. The texts helper
 * turns the ranges into strings, so a wrong offset at either end shows up as wrong script text.
 */
#include "desktop/html_scripts.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

std::vector<std::string> texts(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& r : find_inline_scripts(html)) out.emplace_back(html.substr(r.begin, r.end - r.begin));
  return out;
}

// Covers names in mixed case, a '>' inside a quoted value, a script tag inside script text,
// comments, longer tag names and a missing end tag. In the last row the slash of "<script/>" does
// not close the element, so the text after it still counts.
TEST(HtmlScripts, FindsInlineScriptsOnly) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  } cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<head><script>\n boot();\n</script></head><body><script type=\"module\">import x from './x.js';</script>",
       {"\n boot();\n", "import x from './x.js';"}},
      {"<script src=\"x.js\"></script><script SRC=y.js></script><script>z</script>", {"z"}},
      {"<SCRIPT>upper</SCRIPT>", {"upper"}},
      {"<script data-x=\"a>b\" data-src='c'>quoted</script>", {"quoted"}},
      {"<script>const s = '<script>';</script>", {"const s = '<script>';"}},
      {"<!-- <script>hidden()</script> --><script>shown()</script>", {"shown()"}},
      {"<scripts>no</scripts><noscript>no</noscript>", {}},
      {"<script>unterminated", {}},
      {"<script\n>nl</script ><script/>empty-slash</script>", {"nl", "empty-slash"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.html), c.scripts) << c.html;
}

TEST(HtmlScripts, HashSourcesAreSha256Base64) {
  EXPECT_EQ(script_hash_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng=");
  // The script with src adds no hash, while the empty inline one still adds its own, in page
  // order.
  EXPECT_EQ(inline_script_hashes("<script>alert('Hello, world.');</script><script src=a.js></script><script></script>"),
            (std::vector<std::string>{"sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng=",
                                      "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}));
}

}  // namespace
}  // namespace corvl
