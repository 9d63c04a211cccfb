// The wide-character string calls GoogleTest needs and DJGPP's C library
// lacks (wide_strings.cpp), for its build for DOS: the tests' own texts are
// narrow, so these only compare and measure what GoogleTest prints.
#pragma once

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t wcslen(const wchar_t* s);
int wcscmp(const wchar_t* a, const wchar_t* b);
wchar_t* wcsstr(const wchar_t* haystack, const wchar_t* needle);
wint_t towlower(wint_t c);

#ifdef __cplusplus
}
#endif
