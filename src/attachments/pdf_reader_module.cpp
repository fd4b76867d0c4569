// The PDF text reader, built as a module of its own and loaded on first use (pdf_text.cpp):
// the PDF library and what it links cost the program's start about 16 ms and a few MiB.
#include <poppler-document.h>
#include <poppler-page.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {

// 0: the text of every page, pages separated by a line break, in *out (*out_size bytes, freed
// with corvl_pdf_free); 1: not a readable PDF document; 2: password-protected.
__attribute__((visibility("default"))) int corvl_pdf_text(const unsigned char* data, std::size_t size, char** out,
                                                          std::size_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  if (!data || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return 1;
  try {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!doc) return 1;
    if (doc->is_locked()) return 2;
    std::string text;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (i > 0) text.push_back('\n');
      if (!page) continue;
      auto utf8 = page->text().to_utf8();
      text.append(utf8.begin(), utf8.end());
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return 1;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *out = copy;
    *out_size = text.size();
    return 0;
  } catch (...) {
    return 1;
  }
}

__attribute__((visibility("default"))) void corvl_pdf_free(char* p) { std::free(p); }

}  // extern "C"
