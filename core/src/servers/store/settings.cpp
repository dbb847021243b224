/*
 * Keeps each group of settings as one text document in a row of the settings table, found by name.
 * A format object per group ties the row name to a parser, a serializer and the sentence for
 * unreadable text. The ServerStore getters and setters hand their format to setting() and
 * set_setting(), and the proxy setter cleans its input first.
 */
#include "servers/store/settings.hpp"

#include "general/general_settings.hpp"
#include "mentions/rules.hpp"
#include "proxy/settings.hpp"
#include "servers/store/database.hpp"

namespace kivo_core::servers {

namespace {

// The parser reduces a failed read to nullopt, so the reader's own error detail is lost and the
// fixed sentence is what remains to report.
const SettingsDocument<GeneralSettings> general_format{
    general_document,
    "The saved General settings are unreadable.",
    [](std::string_view text) -> std::optional<GeneralSettings> {
      auto settings = read_general_settings(text);
      if (!settings) return std::nullopt;
      return *settings;
    },
    [](const GeneralSettings& settings) { return to_json(settings); },
};

const SettingsDocument<proxy::ProxySettings> proxy_format{
    proxy_document,
    "The saved proxy settings are unreadable.",
    [](std::string_view text) -> std::optional<proxy::ProxySettings> {
      auto settings = proxy::read_proxy_settings(text);
      if (!settings) return std::nullopt;
      // Dereferencing gives an lvalue, which return would copy into the optional; the explicit
      // move avoids that.
      return std::move(*settings);
    },
    [](const proxy::ProxySettings& settings) { return proxy::to_json(settings); },
};

const SettingsDocument<mentions::MentionRules> mentions_format{
    mentions_document,
    "The saved mention settings are unreadable.",
    [](std::string_view text) -> std::optional<mentions::MentionRules> {
      auto rules = mentions::read_mention_rules(text);
      if (!rules) return std::nullopt;
      return std::move(*rules);
    },
    [](const mentions::MentionRules& rules) { return mentions::to_json(rules); },
};

const SettingsDocument<mentions::MonitorRules> monitor_format{
    monitor_document,
    "The saved channel monitor settings are unreadable.",
    [](std::string_view text) -> std::optional<mentions::MonitorRules> {
      auto rules = mentions::read_monitor_rules(text);
      if (!rules) return std::nullopt;
      return std::move(*rules);
    },
    [](const mentions::MonitorRules& rules) { return mentions::to_json(rules); },
};

}  // namespace

// A missing row is a success holding nullopt, while a database failure is an error. A stored empty
// string differs from both: it comes back as an optional that holds "".
StoreResult<std::optional<std::string>> read_document(Connection& db, std::string_view name) {
  auto stmt = KIVO_TRY(db.prepare_cached("SELECT value FROM settings WHERE name=?1", name));
  if (!KIVO_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(KIVO_TRY(stmt.text(0)));
}

StoreResult<void> write_document(Connection& db, std::string_view name, std::string_view text) {
  // One statement covers both first save and overwrite: writing "a" and then "b" under the same
  // name leaves a single row with "b". SQLite accepts this ON CONFLICT clause only if name has a
  // uniqueness constraint.
  auto stmt = KIVO_TRY(db.prepare(
      "INSERT INTO settings (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value=excluded.value",
      name, text));
  return stmt.run();
}

StoreResult<GeneralSettings> ServerStore::general_settings() { return setting(general_format); }

StoreResult<void> ServerStore::set_general_settings(const GeneralSettings& settings) {
  return set_setting(general_format, settings);
}

StoreResult<proxy::ProxySettings> ServerStore::proxy_settings() { return setting(proxy_format); }

StoreResult<void> ServerStore::set_proxy_settings(const proxy::ProxySettings& settings) {
  // Saves the cleaned copy, not the caller's object. If cleaning fails, its text is returned as an
  // invalid error before anything is written, so the earlier row stays as it was.
  auto cleaned = settings.cleaned();
  if (!cleaned) return StoreError::invalid(cleaned.error().text);
  return set_setting(proxy_format, *cleaned);
}

StoreResult<mentions::MentionRules> ServerStore::mention_rules() { return setting(mentions_format); }

StoreResult<void> ServerStore::set_mention_rules(const mentions::MentionRules& rules) {
  return set_setting(mentions_format, rules);
}

StoreResult<mentions::MonitorRules> ServerStore::monitor_rules() { return setting(monitor_format); }

// Passes the rules on as given, with no cleaning step here like the one for proxy settings.
StoreResult<void> ServerStore::set_monitor_rules(const mentions::MonitorRules& rules) {
  return set_setting(monitor_format, rules);
}

}  // namespace kivo_core::servers
