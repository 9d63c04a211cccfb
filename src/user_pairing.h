// Which record of USERS.DBK holds the user of each record of USERS.DAT, for
// an undo that follows each user wherever the board has moved it since the
// run (a file packed, sorted, or a deleted user's slot given to a new one).
//
// A record names its user by the user name at its start, the board's handle,
// unique on a board. Two records hold the same user when their names are the
// same bytes: the same length byte, 1 to 36, and the same characters it
// counts, case and all (the board stores the handle as typed; a rule of our
// own for "the same name" could only pair users the board keeps apart). A
// record whose length byte is 0 or past 36 names no user. A user whose name
// stands in more than one record of either file, or in no record of the
// other, is not paired: nothing is put back into it.
//
// Memory: most users stand where they stood, so a user whose name is in the
// same slot of both files is paired by slot, and only the users that moved
// are looked up. Finding a name that stands twice still needs every name
// once: one 8-byte key for each user in place, one for each record of either
// file that holds another name than the other file's same slot, about 8 MB
// at a million users (16 MB for a file sorted anew), and 8 bytes for each
// pair that moved. The keys are a 38-bit hash of the name with the record's
// slot; the few keys whose hashes meet in more than a plain pair are told
// apart by the names themselves, read again (but for more than eight keys
// of one hash, which are taken for one name that stands many times), and
// every pair is checked name to name when the undo comes to it
// (SameUser()).
#pragma once

#include <cstdint>
#include <vector>

#include "function_ref.h"

// Whether the user name at the start of `record` names a user: its length
// byte is 1 to 36.
bool NamesUser(const char* record);

// Whether records `a` and `b` name the same user: both name one, by the same
// bytes.
bool SameUser(const char* a, const char* b);

// The files a pairing reads names from again (where hashes meet).
enum class PairedFile { kUsers, kBackup };

// Reads the user name (kNameCapacity + 1 bytes from the start) of record
// `slot` (from 1) of `file` into `name`; false when it could not be read.
using NameReader = FunctionRef<bool(PairedFile file, long slot, char* name)>;

class UserPairing {
 public:
  // The most records either file may hold for its slots to fit in a key.
  static constexpr long kMaxRecords = (1L << 24) - 1;

  // A new pairing of `users` records of USERS.DAT with `backup_users` of
  // USERS.DBK; false (no pairing) when either is past kMaxRecords.
  bool Start(long users, long backup_users);

  // Slot `slot` (from 1) of both files, each slot added once, in any order:
  // USERS.DAT's record there (null past its end) and USERS.DBK's (null past
  // its end).
  void Add(long slot, const char* users_record, const char* backup_record);

  // Once every slot is added: the pairs made. False when a name that had to
  // be read again could not be.
  bool Finish(NameReader read_name);

  // The record of USERS.DBK paired with record `user` of USERS.DAT: the one
  // the user was followed to, or `user` itself for a user paired in place,
  // or 0 for none. A record the board wrote since the pairing may name
  // another user than the one returned: check SameUser() before using it.
  long Partner(long user) const;

  // The users of USERS.DBK paired with a record in another slot.
  long followed() const { return static_cast<long>(follow_.size()); }
  // The users of USERS.DBK (records that name one) paired with none.
  long unpaired() const { return named_backup_ - paired_; }

 private:
  void Pair(long user, long backup);
  bool Resolve(std::size_t first, std::size_t end, NameReader read_name);

  std::vector<uint64_t> keys_;    // while adding: hash, files, slot
  std::vector<uint64_t> follow_;  // user << 32 | backup record, by user
  std::size_t followed_ = 0;      // pairs that moved, while finishing
  std::vector<long> skip_;        // users in place whose name stands twice
  long users_ = 0;
  long backup_users_ = 0;
  long named_backup_ = 0;
  long paired_ = 0;
};
