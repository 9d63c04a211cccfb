// The capitalization rules for one length-prefixed address field, in place.
#pragma once

// `field` points to the length byte; `capacity` is the field's room in
// characters. The text is the characters the length byte counts, up to the
// first NUL among them. Only a to z are lowercase and only A to Z change
// case; every other byte, 128 to 255 included, is left as it is. Neither
// operation writes a byte outside the text, and neither reads past
// field[capacity]. A length byte above the capacity marks a damaged field: it
// is left untouched and needs no correction (0).
//
// Returns 1 when the field needs correction. A text with no lowercase letter
// (empty and letter-free texts included) is first lowercased in place. In
// every other case the field is left unchanged.
int NeedCorrection(char* field, unsigned capacity);

// Capitalizes the first character, every character after a space, every
// character after the first comma, and the P and O of each "PO " and "P.O".
// Lowercases nothing. Call only after NeedCorrection() returned 1.
void MakeCorrection(char* field, unsigned capacity);
