/*
 * Turns the feed's JSON text into an offer, into nothing, or into an error. The document is first
 * read into private structs that mirror the JSON, with other platforms' entries skipped. read_feed
 * then parses and compares the versions, and checks the package address and signature encoding
 * only when there is a newer release with a package. Text is moved from the structs into the offer
 * at the very end.
 */
#include "update/feed.hpp"

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "update/https_url.hpp"
#include "update/semver.hpp"

#include <array>

namespace kivo_desktop::update {

namespace json = kivo_core::json;
using kivo_core::Result;
using kivo_core::TextError;

namespace {

// Holds both texts as the feed gives them; the signature is still in Base64 here.
struct Package {
  std::string url;
  std::string signature;
};

struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<Package> package;  // this platform's
};

// A field read as text into `out`.
json::Field text_field(std::string_view key, std::string& out) {
  // The reader keeps a reference to `out`, so the target must outlive the field. On a failed read
  // `out` is left as it was.
  return {key, [&out](const json::Value& x) -> json::ReadResult<void> {
            auto s = json::read_string(x);
            if (!s) return s.error();
            out = std::move(*s);
            return {};
          }};
}

json::ReadResult<Package> read_package(const json::Value& v) {
  Package p;
  const std::array<json::Field, 2> fields = {text_field("url", p.url), text_field("signature", p.signature)};
  if (auto r = json::read_record(v, "Package", fields, {.allow_array = false}); !r) return r.error();
  return p;
}

json::ReadResult<Feed> read_document(const json::Value& v, std::string_view platform) {
  Feed f;
  // Works like text_field but also accepts null, which leaves the value empty.
  const auto optional_text = [](std::optional<std::string>& out) {
    return [&out](const json::Value& x) -> json::ReadResult<void> {
      auto s = json::read_optional<std::string>(x, json::read_string);
      if (!s) return s.error();
      out = std::move(*s);
      return {};
    };
  };
  // The `true` on two of the entries marks a key that may be missing; without it the reader
  // reports a missing field.
  const std::array<json::Field, 4> fields = {{
      text_field("version", f.version),
      {"notes", optional_text(f.notes), true},
      {"pub_date", optional_text(f.date), true},
      {"platforms", [&](const json::Value& x) -> json::ReadResult<void> {
         if (!x.is_object()) return json::invalid_type(x, "a map");
         // The search goes on after a match, so that a second entry for the platform is refused
         // instead of one silently winning.
         const json::Value* found = nullptr;
         for (const auto& member : x.members) {
           if (member.key != platform) continue;
           if (found != nullptr) return json::duplicate_field(platform);
           found = &member.value;
         }
         // A release without a package for this platform is still a valid document. The field
         // stays empty and read_feed offers nothing.
         if (found == nullptr) return {};
         auto p = read_package(*found);
         if (!p) return p.error();
         f.package = std::move(*p);
         return {};
       }},
  }};
  if (auto r = json::read_record(v, "Feed", fields, {.allow_array = false}); !r) return r.error();
  return f;
}

// Adds the closing full stop, so `why` is passed without one.
TextError unreadable(const std::string& why) {
  return TextError::of("The update information could not be read: " + why + ".");
}

}  // namespace

Result<std::optional<UpdateOffer>, TextError> read_feed(std::string_view document, std::string_view current,
                                                        std::string_view platform) {
  auto feed = json::read_text(document, [&](const json::Value& v) { return read_document(v, platform); });
  if (!feed) return unreadable(feed.error().text);
  const auto announced = parse_semver(feed->version);
  if (!announced) return unreadable("\"" + feed->version + "\" is not a version");
  const auto running = parse_semver(current);
  // A bad running version is the fault of this copy and not of the feed, so the message lacks the
  // usual prefix.
  if (!running) return TextError::of("This copy of kivo has no valid version (\"" + std::string(current) + "\").");
  // This comes before the package checks, so a bad address in an old release is not reported. For
  // 2.0.0 against 2.0.0 compare gives 0, and nothing is offered.
  if (compare(*announced, *running) <= 0 || !feed->package) return std::optional<UpdateOffer>{};

  // Parsing is used as a test here; the offer keeps the address as written.
  if (auto url = parse_https_url(feed->package->url); !url) return unreadable("the package address is not HTTPS");
  auto signature = kivo_core::base64::decode(feed->package->signature);
  if (!signature) return unreadable("the package signature is not Base64");
  UpdateOffer offer;
  offer.version = std::move(feed->version);
  offer.notes = feed->notes.value_or("");
  offer.date = std::move(feed->date);
  offer.url = std::move(feed->package->url);
  offer.signature = std::move(*signature);
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace kivo_desktop::update
