// Build tool for the embedded page assets.
//   asset_pack compress OUT.br [--define NAME=VALUE]... [INPUT...]
//       Brotli of the inputs joined (none: an empty asset), each {{NAME}} replaced by VALUE
//       (escaped for HTML attributes).
//   asset_pack table MANIFEST OUT.cpp OUT.S
//       the asset table: one "path<TAB>brotli<TAB>file.br" or "path<TAB>stored<TAB>file" (kept as
//       it is) per line, and "index<TAB>index.br" whose final bytes give the inline-script hashes.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/html_scripts.hpp"

namespace {

// Replaces whatever out held. An empty file is a success that leaves out empty, so callers can't
// take an empty string as a failed read.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes beside the target and then renames, so on POSIX a reader of path finds either the old
// file or the new one. A failure seen before the rename leaves the old file in place, though the
// .tmp file may remain.
bool write_file(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream, and so flushes its buffer, before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns the exit status, so a caller can report and stop in one return statement that main
// passes on.
int fail(const std::string& message) {
  std::cerr << "asset_pack: " << message << "\n";
  return 1;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: a&"b becomes
// a&amp;&quot;b.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains from can't loop
// forever. from must not be empty; compress passes at least the four braces.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Appends to out, which may hold partial output when this returns false. Input that stops early
// ends the loop with a result asking for more input, which counts as failure.
bool brotli_decode(const std::string& in, std::string& out) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t in_left = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult rc;
  do {
    uint8_t buf[65536];
    std::size_t out_left = sizeof buf;
    uint8_t* next_out = buf;
    // The decoder advances next_in and lowers in_left itself, so each pass continues where the
    // last stopped, with an empty 64 KiB buffer.
    rc = BrotliDecoderDecompressStream(dec, &in_left, &next_in, &out_left, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - out_left);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(dec);
  return rc == BROTLI_DECODER_RESULT_SUCCESS;
}

int compress(const std::string& out_path, const std::vector<std::string>& args) {
  std::string data;
  std::vector<std::pair<std::string, std::string>> defines;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--define" && i + 1 < args.size()) {
      const std::string& d = args[++i];
      // Only the first equals sign splits, so A=b=c maps {{A}} to b=c. An empty value removes the
      // placeholder.
      auto eq = d.find('=');
      if (eq == std::string::npos) return fail("bad --define " + d);
      defines.emplace_back("{{" + d.substr(0, eq) + "}}", html_escape(d.substr(eq + 1)));
      continue;
    }
    std::string part;
    if (!read_file(args[i], part)) return fail("cannot read " + args[i]);
    data += part;
  }
  // Runs after all inputs are joined, so a --define also affects inputs named before it. Defines
  // apply in command-line order, and a later one also replaces its placeholder inside values
  // inserted earlier.
  for (const auto& [from, to] : defines) replace_all(data, from, to);
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  // Holds the buffer's capacity going in and the compressed length coming out, to which out is
  // then cut.
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return fail("brotli failed for " + out_path);
  out.resize(out_size);
  if (!write_file(out_path, out)) return fail("cannot write " + out_path);
  return 0;
}

// Quotes text for both outputs: strings in the C++ table and .incbin paths in the assembly.
std::string c_literal(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up compare as large values and take the octal branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      // Always three digits, because an octal escape ends there: a tab followed by 1 becomes
      // \0111, and the 1 stays a separate character.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Both outputs are built in memory before either is written, so a bad manifest line or unreadable
// asset leaves existing outputs untouched. An entry's position in entries links its assembly label
// to its table row.
int table(const std::string& manifest, const std::string& out_cpp, const std::string& out_s) {
  std::string text;
  if (!read_file(manifest, text)) return fail("cannot read " + manifest);
  struct Entry {
    std::string path, file;
    std::size_t size;
    bool compressed;
  };
  std::vector<Entry> entries;
  std::vector<std::string> hashes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) return fail("bad manifest line: " + line);
    std::string key = line.substr(0, tab), file = line.substr(tab + 1);
    bool compressed = true;
    // The index line has no mode field, so the rest of its line is the file name. For other lines,
    // a.js, brotli and a.br split into key, mode and file.
    if (key != "index") {
      auto mode_end = file.find('\t');
      std::string mode = file.substr(0, mode_end);
      if (mode_end == std::string::npos || (mode != "brotli" && mode != "stored"))
        return fail("bad manifest line: " + line);
      compressed = mode == "brotli";
      file = file.substr(mode_end + 1);
    }
    if (key == "index") {
      std::string packed, html;
      // Hashes are taken from the decoded page, after compress has filled its placeholders, so
      // they match the text that was packed. This line adds no table entry.
      if (!read_file(file, packed) || !brotli_decode(packed, html)) return fail("cannot read " + file);
      hashes = corvl::inline_script_hashes(html);
      continue;
    }
    std::string bytes;
    if (!read_file(file, bytes)) return fail("cannot read " + file);
    // The size is that of the file as stored, so for a brotli entry it is the compressed length.
    entries.push_back({key, file, bytes.size(), compressed});
  }

  std::ostringstream s;
  s << "// Generated by asset_pack: the stored bytes of every page asset, in read-only data.\n"
    << "  .section .rodata.corvl_assets,\"a\",@progbits\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The assembler reads the file at .incbin, so it must still be reachable by this path and
    // unchanged since its size was taken. The extra zero byte counts in the symbol's .size but not
    // in the table's size.
    s << "  .balign 16\n  .global corvl_asset_" << i << "\n  .hidden corvl_asset_" << i << "\n  .type corvl_asset_" << i
      << ", @object\ncorvl_asset_" << i << ":\n  .incbin " << c_literal(entries[i].file) << "\n  .byte 0\n  .size corvl_asset_"
      << i << ", .-corvl_asset_" << i << "\n";
  }
  // Tells the linker this object needs no executable stack; hand-written assembly without the note
  // can make the whole program's stack executable.
  s << "  .section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream c;
  c << "// Generated by asset_pack: the asset table and the inline-script hashes of index.html.\n"
    << "#include <array>\n\n#include \"desktop/assets.hpp\"\n\nextern \"C\" {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) c << "extern const unsigned char corvl_asset_" << i << "[];\n";
  c << "}\n\nnamespace corvl {\n\nnamespace {\n\nconst std::array<AssetEntry, " << entries.size() << "> kAssets{{\n";
  // Rows are positional, so their order must match the fields of AssetEntry: path, data, size,
  // compressed flag.
  for (std::size_t i = 0; i < entries.size(); ++i)
    c << "    {" << c_literal(entries[i].path) << ", corvl_asset_" << i << ", " << entries[i].size << "u, "
      << (entries[i].compressed ? "true" : "false") << "},\n";
  c << "}};\n\nconst std::array<std::string_view, " << hashes.size() << "> kIndexHashes{{\n";
  for (const auto& h : hashes) c << "    " << c_literal(h) << ",\n";
  c << "}};\n\n}  // namespace\n\n"
    << "std::span<const AssetEntry> asset_table() { return kAssets; }\n"
    << "std::span<const std::string_view> index_script_hashes() { return kIndexHashes; }\n\n}  // namespace corvl\n";

  if (!write_file(out_s, s.str())) return fail("cannot write " + out_s);
  if (!write_file(out_cpp, c.str())) return fail("cannot write " + out_cpp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no further arguments the list is empty, and compress packs an empty asset.
  if (args.size() >= 2 && args[0] == "compress")
    return compress(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() == 4 && args[0] == "table") return table(args[1], args[2], args[3]);
  return fail("usage: asset_pack compress OUT.br [INPUT...] | asset_pack table MANIFEST OUT.cpp OUT.S");
}
