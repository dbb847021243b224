// Build step: turns the built page into a C++ source that the program links.
//
//   kivo_embed_assets <built page folder> <output .cpp>
//
// Every file under the folder becomes one table entry keyed by its path from the folder ("/index.html",
// "/assets/..."), compressed with brotli. The entry script that "/index.html" loads is hashed with
// SHA-256 into the policy's "'sha256-...'" source form. The output is rewritten only when its text
// changes, so an unchanged page rebuilds nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/index-abc.js"
  std::string bytes;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string mime_type(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

std::optional<std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'": 53 characters.
std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

// The src of the first module script in the entry document.
std::optional<std::string> entry_script(const std::string& html) {
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string tag = html.substr(at, end - at);
    const std::size_t src = tag.find("src=\"");
    if (src != std::string::npos) {
      const std::size_t close = tag.find('"', src + 5);
      if (close != std::string::npos) return tag.substr(src + 5, close - src - 5);
    }
    at = end;
  }
  return std::nullopt;
}

// The bytes as string literal pieces: compilers read these far faster than lists of numbers.
void write_bytes(std::ostringstream& out, const std::string& bytes) {
  std::size_t column = 0;
  out << '"';
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << c;
      column += 1;
    } else {
      out << '\\' << static_cast<char>('0' + (b >> 6)) << static_cast<char>('0' + ((b >> 3) & 7))
          << static_cast<char>('0' + (b & 7));
      column += 4;
    }
    if (column >= 96) {
      out << "\"\n\"";
      column = 0;
    }
  }
  out << '"';
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

int fail(const std::string& message) {
  std::cerr << "kivo_embed_assets: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: kivo_embed_assets <built page folder> <output .cpp>");
  const fs::path root = argv[1];
  const fs::path output = argv[2];

  std::vector<File> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), std::move(*bytes)});
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  const auto index = std::find_if(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; });
  if (index == files.end()) return fail("the built page has no /index.html");
  const auto entry = entry_script(index->bytes);
  if (!entry) return fail("/index.html loads no script");
  const auto script = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == *entry; });
  if (script == files.end()) return fail("/index.html loads " + *entry + ", which was not built");

  std::ostringstream out;
  out << "// Generated by kivo_embed_assets from the built page; do not edit.\n"
         "#include \"assets/asset_table.hpp\"\n\n"
         "namespace kivo_desktop::assets::detail {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto packed = compress(files[i].bytes);
    if (!packed) return fail("brotli could not compress " + files[i].path);
    out << "// " << files[i].path << "\nalignas(16) const unsigned char data_" << i << "[] =\n";
    write_bytes(out, *packed);
    out << ";\n";
  }
  out << "}  // namespace\n\nconst EmbeddedAsset table[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << quoted(files[i].path) << ", " << quoted(mime_type(files[i].path)) << ", {data_" << i
        << ", sizeof data_" << i << " - 1}, " << files[i].bytes.size() << "u},\n";
  }
  out << "};\nconst std::size_t table_size = " << files.size() << ";\n"
      << "const std::string_view index_hash = " << quoted(script_hash(script->bytes)) << ";\n\n"
      << "}  // namespace kivo_desktop::assets::detail\n";

  const std::string text = out.str();
  if (const auto old = read_file(output); old && *old == text) return 0;
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) return fail("cannot write " + output.string());
  return 0;
}
