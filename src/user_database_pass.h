// The pass over the user database, USERS.DAT in the data directory: the
// backup beside it, the count of its records, and the correction of every
// record's two address fields in place.
#pragma once

// Copies USERS.DAT to USERS.DBK; a failed copy leaves the old USERS.DBK.
void Backup();

// The number of user records: n >= 1; 0 when USERS.DAT is empty; -1 when it
// cannot be opened for reading within the retry window; -2 when its length
// is not a whole number of records (or cannot be measured).
long NumberOfUsers();

// Corrects records 1 to `users` in place, logging each corrected field and
// showing the progress. Returns 0 done; 1 no memory for the record buffer;
// 2 USERS.DAT not opened for reading and writing; 3 a read, seek or write
// failed (the records before the failing one are corrected and logged).
int Correct(long users);
