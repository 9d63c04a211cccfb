// Users of USERS.DAT paired with those of USERS.DBK by name.
#include "user_pairing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "telegard.h"

namespace {

// A key: the name's hash in the high 38 bits, then which files hold the
// name in that slot, then the slot.
constexpr int kSlotBits = 24;
constexpr int kFileBits = 2;
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr uint64_t kInUsers = 1;   // USERS.DAT holds it there
constexpr uint64_t kInBackup = 2;  // USERS.DBK holds it there
constexpr int kHashShift = kSlotBits + kFileBits;

std::size_t NameSize(const char* record) {
  return 1 + static_cast<unsigned char>(record[kUserNameOffset]);
}

uint64_t HashOf(const char* record) {
  // FNV-1a over the length byte and the characters, then mixed so that the
  // high bits, which the key keeps, depend on every byte.
  uint64_t hash = 14695981039346656037ULL;
  const std::size_t size = NameSize(record);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(record[kUserNameOffset + i]);
    hash *= 1099511628211ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

uint64_t KeyOf(const char* record, uint64_t files, long slot) {
  return (HashOf(record) >> kHashShift << kHashShift) | files << kSlotBits |
         static_cast<uint64_t>(slot);
}

uint64_t FilesOf(uint64_t key) { return key >> kSlotBits & 3; }
long SlotOf(uint64_t key) { return static_cast<long>(key & kSlotMask); }
uint64_t HashBits(uint64_t key) { return key >> kHashShift; }

}  // namespace

bool NamesUser(const char* record) {
  const auto length = static_cast<unsigned char>(record[kUserNameOffset]);
  return length >= 1 && length <= kNameCapacity;
}

bool SameUser(const char* a, const char* b) {
  return NamesUser(a) && NamesUser(b) &&
         std::memcmp(a + kUserNameOffset, b + kUserNameOffset, NameSize(a)) ==
             0;
}

bool UserPairing::Start(long users, long backup_users) {
  keys_.clear();
  follow_.clear();
  skip_.clear();
  followed_ = 0;
  users_ = users;
  backup_users_ = backup_users;
  named_backup_ = 0;
  paired_ = 0;
  if (users > kMaxRecords || backup_users > kMaxRecords) return false;
  // The most keys there can be; only those made take memory.
  keys_.reserve(static_cast<std::size_t>(users + backup_users));
  return true;
}

void UserPairing::Add(long slot, const char* users_record,
                      const char* backup_record) {
  const bool user = users_record != nullptr && NamesUser(users_record);
  const bool backup = backup_record != nullptr && NamesUser(backup_record);
  if (backup) ++named_backup_;
  if (user && backup && SameUser(users_record, backup_record)) {
    keys_.push_back(KeyOf(users_record, kInUsers | kInBackup, slot));
    return;
  }
  if (user) keys_.push_back(KeyOf(users_record, kInUsers, slot));
  if (backup) keys_.push_back(KeyOf(backup_record, kInBackup, slot));
}

// A pair that moved is kept in the keys already read: each took two.
void UserPairing::Pair(long user, long backup) {
  ++paired_;
  if (user != backup) {
    keys_[followed_++] =
        static_cast<uint64_t>(user) << 32 | static_cast<uint64_t>(backup);
  }
}

// The keys [first, end) share a hash, and are not one plain pair: their
// names, read again, say which are the same user.
bool UserPairing::Resolve(std::size_t first, std::size_t end,
                          NameReader read_name) {
  // So many keys are one name that stands many times (no hashes of that many
  // names meet by chance): none of its records is paired, and no name is
  // read again, which a board of few names in many records would pay for
  // with a read of each.
  constexpr std::size_t kNamesReadAtMost = 8;
  if (end - first > kNamesReadAtMost) {
    for (std::size_t i = first; i < end; ++i) {
      if (FilesOf(keys_[i]) == (kInUsers | kInBackup)) {
        skip_.push_back(SlotOf(keys_[i]));
      }
    }
    return true;
  }
  using Name = std::array<char, kNameCapacity + 1>;
  std::vector<std::pair<Name, uint64_t>> names(end - first);
  for (std::size_t i = first; i < end; ++i) {
    Name& name = names[i - first].first;
    names[i - first].second = keys_[i];
    const PairedFile file = (FilesOf(keys_[i]) & kInUsers) != 0
                                ? PairedFile::kUsers
                                : PairedFile::kBackup;
    if (!read_name(file, SlotOf(keys_[i]), name.data())) return false;
    // Only the bytes the length counts are the name.
    std::fill(name.begin() + static_cast<long>(NameSize(name.data())),
              name.end(), '\0');
  }
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i < names.size();) {
    std::size_t j = i;
    int in_users = 0;
    int in_backup = 0;
    long user = 0;
    long backup = 0;
    for (; j < names.size() && names[j].first == names[i].first; ++j) {
      const uint64_t files = FilesOf(names[j].second);
      const long slot = SlotOf(names[j].second);
      if ((files & kInUsers) != 0) {
        ++in_users;
        user = slot;
      }
      if ((files & kInBackup) != 0) {
        ++in_backup;
        backup = slot;
      }
    }
    if (in_users == 1 && in_backup == 1) {
      Pair(user, backup);
    } else {
      for (std::size_t k = i; k < j; ++k) {
        if (FilesOf(names[k].second) == (kInUsers | kInBackup)) {
          skip_.push_back(SlotOf(names[k].second));
        }
      }
    }
    i = j;
  }
  return true;
}

bool UserPairing::Finish(NameReader read_name) {
  std::sort(keys_.begin(), keys_.end());
  followed_ = 0;
  for (std::size_t i = 0; i < keys_.size();) {
    std::size_t j = i + 1;
    while (j < keys_.size() && HashBits(keys_[j]) == HashBits(keys_[i])) ++j;
    const uint64_t files = FilesOf(keys_[i]);
    if (j == i + 1) {
      if (files == (kInUsers | kInBackup)) ++paired_;
    } else if (j == i + 2 &&
               (files | FilesOf(keys_[i + 1])) == (kInUsers | kInBackup) &&
               files != (kInUsers | kInBackup) &&
               FilesOf(keys_[i + 1]) != (kInUsers | kInBackup)) {
      // One record of each file, in two slots: the user moved (checked
      // name to name when the undo comes to it).
      const bool user_first = files == kInUsers;
      const long user = SlotOf(keys_[user_first ? i : i + 1]);
      const long backup = SlotOf(keys_[user_first ? i + 1 : i]);
      Pair(user, backup);
    } else if (!Resolve(i, j, read_name)) {
      return false;
    }
    i = j;
  }
  // The pairs stay where the keys were: a copy of its own would take their
  // memory once more while both are held.
  keys_.resize(followed_);
  if (followed_ == 0) keys_.shrink_to_fit();
  follow_.swap(keys_);
  std::sort(follow_.begin(), follow_.end());
  std::sort(skip_.begin(), skip_.end());
  return true;
}

long UserPairing::Partner(long user) const {
  if (std::binary_search(skip_.begin(), skip_.end(), user)) return 0;
  const uint64_t from = static_cast<uint64_t>(user) << 32;
  const auto found = std::lower_bound(follow_.begin(), follow_.end(), from);
  if (found != follow_.end() && *found >> 32 == static_cast<uint64_t>(user)) {
    return static_cast<long>(*found & 0xFFFFFFFFu);
  }
  return user <= backup_users_ ? user : 0;
}
