// The promises of the capitalization rules (rules.h), checked on one field
// as the correction pass uses it. The rules' tests and their fuzz target
// both run them, so the two check one and the same thing; header-only, and
// free of GoogleTest, for the fuzz build.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rules.h"

namespace rule_promises {

inline bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

inline bool HasLower(std::string_view text) {
  for (const char c : text) {
    if (IsLower(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Whether a text keeps the rules, stated as what must hold rather than as
// the steps that make it so.
inline bool KeepsRules(std::string_view t) {
  const auto p = [](char c) { return c == 'p' || c == 'P'; };
  const auto o = [](char c) { return c == 'o' || c == 'O'; };
  const auto lower = [](char c) {
    return IsLower(static_cast<unsigned char>(c));
  };
  if (!t.empty() && lower(t[0])) return false;
  const std::size_t comma = t.find(',');
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (comma != std::string_view::npos && i > comma && lower(t[i])) {
      return false;
    }
    if (i >= 1 && t[i - 1] == ' ' && lower(t[i])) return false;
    if (i + 2 < t.size() && p(t[i]) && o(t[i + 1]) && t[i + 2] == ' ' &&
        (t[i] == 'p' || t[i + 1] == 'o')) {
      return false;
    }
    if (i + 2 < t.size() && p(t[i]) && t[i + 1] == '.' && o(t[i + 2]) &&
        (t[i] == 'p' || t[i + 2] == 'o')) {
      return false;
    }
  }
  return true;
}

// The text's length as the rules see it: the counted characters up to the
// first NUL, or -1 for a length byte above the capacity (a damaged field).
inline int TextLength(std::string_view field, unsigned capacity) {
  const auto counted = static_cast<unsigned char>(field[0]);
  if (counted > capacity) return -1;
  int n = 0;
  while (n < counted && field[n + 1] != '\0') ++n;
  return n;
}

// Whether `after` differs from `before` only inside the text, field[1] to
// field[n], and there only by a letter lowered (to_lower) or raised.
inline bool OnlyCaseChanged(std::string_view before, std::string_view after,
                            int n, bool to_lower) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto b = static_cast<unsigned char>(before[i]);
    const auto a = static_cast<unsigned char>(after[i]);
    if (a == b) continue;
    const bool in_text = i >= 1 && static_cast<int>(i) <= n;
    const bool changed_case = to_lower ? (b >= 'A' && b <= 'Z' && a == b + 32)
                                       : (IsLower(b) && a == b - 32);
    if (!in_text || !changed_case) return false;
  }
  return true;
}

// Runs the rules on `field` (its capacity + 1 bytes, the length byte first)
// as the pass does, NeedCorrection then MakeCorrection, then MakeCorrection
// and NeedCorrection once more, checking every promise on the way. Returns
// nullptr when each held, or the promise that broke. MakeCorrection is run
// whatever NeedCorrection said: it must do no harm either way.
inline const char* BrokenPromise(char* field, unsigned capacity) {
  const std::string_view now(field, std::size_t{capacity} + 1);
  const std::string stored(now);
  const int n = TextLength(stored, capacity);
  const auto text_of = [n](std::string_view f) {
    return f.substr(1, n < 0 ? 0 : n);
  };
  const bool had_lower = HasLower(text_of(stored));

  const int need = NeedCorrection(field, capacity);
  if (need != 0 && need != 1) return "NeedCorrection returns 0 or 1";
  if (!OnlyCaseChanged(stored, now, n, /*to_lower=*/true)) {
    return "NeedCorrection only lowers letters of the text";
  }
  if (n < 0 && need != 0) return "a damaged field needs no correction";
  if (n >= 0 && !had_lower && need != 1) {
    return "a text without lowercase letters needs correction";
  }
  if (had_lower && now != stored) {
    return "a text with a lowercase letter is not lowered";
  }
  if (had_lower && need != (KeepsRules(text_of(stored)) ? 0 : 1)) {
    return "a text with a lowercase letter needs correction exactly when it "
           "breaks the rules";
  }

  const std::string lowered(now);
  MakeCorrection(field, capacity);
  if (!OnlyCaseChanged(lowered, now, n, /*to_lower=*/false)) {
    return "MakeCorrection only raises letters of the text";
  }
  if (!KeepsRules(text_of(now))) return "a corrected text keeps the rules";
  if (had_lower && (need == 1) != (now != stored)) {
    return "a text with a lowercase letter is reported exactly when its "
           "correction changes it";
  }

  const std::string corrected(now);
  MakeCorrection(field, capacity);
  if (now != corrected) return "a second correction changes nothing";
  const int again = NeedCorrection(field, capacity);
  if (again != (n >= 0 && !HasLower(text_of(corrected)) ? 1 : 0)) {
    return "a corrected text is reported again only when it has no lowercase "
           "letter";
  }
  return nullptr;
}

}  // namespace rule_promises
