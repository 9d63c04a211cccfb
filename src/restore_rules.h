// What an undo puts back of one address field: the bytes the backup made
// before the last run holds, wherever that run's correction is the only
// change the field has had since.
#pragma once

// `field` (USERS.DAT's) and `backup` (the same field of the same record in
// USERS.DBK) each point to a length byte followed by `capacity` characters
// (at most 255). True when the 1 + capacity bytes of `field` are exactly
// what the capitalization rules (rules.h) make of `backup`'s, and differ
// from `backup`'s. Then the two hold the same text in the same bytes but
// for the case of some letters of it. False for a field the board wrote
// since in any way (its text, its length byte, a byte past its text), for a
// field the rules leave as it is, and for one already put back. Reads
// neither past field[capacity] nor past backup[capacity]; writes nothing.
bool NeedRestoring(const char* field, const char* backup, unsigned capacity);

// Copies backup's 1 + capacity bytes over `field`: the field as the backup
// holds it, length byte and every byte of its capacity. Call only after
// NeedRestoring() returned true.
void RestoreField(char* field, const char* backup, unsigned capacity);
