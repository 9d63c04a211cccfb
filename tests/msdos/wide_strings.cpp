/*
 * Null-terminated wide strings are walked one character at a time, with C linkage.
 */
#include "wide_strings.h"

extern "C" {

size_t wcslen(const wchar_t* s) {
  size_t n = 0;
  while (s[n] != L'\0') ++n;
  return n;
}

int wcscmp(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  // A prefix sorts first: "ab" against "abc" stops at the null, giving -1.
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle) {
  const size_t length = wcslen(needle);
  // An empty needle must enter the loop even on an empty haystack, to match at its start.
  for (; *haystack != L'\0' || length == 0; ++haystack) {
    size_t i = 0;
    while (i < length && haystack[i] == needle[i]) ++i;
    if (i == length) return const_cast<wchar_t*>(haystack);
    if (*haystack == L'\0') break;
  }
  return nullptr;
}

// ASCII letters only: nothing of the program's goes through this.
wint_t towlower(wint_t c) {
  return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

}  // extern "C"
