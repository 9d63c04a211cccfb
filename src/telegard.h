// What Morven relies on in the board's own files. All integers little-endian,
// all texts length-prefixed (a length byte, then that many characters).
#pragma once

#include <cstddef>

// CONFIG.TG, read into the configuration image and never written.
//   offset  size  field
//        0     2  version, unsigned; accepted from 0x0301 to 0x0309
//        2    80  datapath: USERS.DAT, USERS.DBK, SHORTMSG.DAT live here
//      322    80  logpath: MORVEN.LOG lives here
// Each directory text ends with a backslash; an empty one is the current
// directory.
inline constexpr std::size_t kConfigImageSize = 7076;
inline constexpr std::size_t kConfigVersionOffset = 0;
inline constexpr std::size_t kConfigDataPathOffset = 2;
inline constexpr std::size_t kConfigLogPathOffset = 322;
inline constexpr std::size_t kConfigPathFieldSize = 80;  // length byte + 79
inline constexpr unsigned kOldestVersion = 0x0301;
inline constexpr unsigned kNewestVersion = 0x0309;

// USERS.DAT: user records with no header; record k (from 1) at (k-1) * 694.
//   offset  size  field (the board's own layout; Morven uses only the two
//                        address fields)
//        0    37  user name, 36 characters
//       37    37  real name, 36 characters
//       74    31  address1: street, 30 characters
//      105    31  address2: city and state, 30 characters
//      136    11  postal code, 10 characters
//      147    21  voice phone, 20 characters
inline constexpr std::size_t kUserRecordSize = 694;
inline constexpr std::size_t kUserNameOffset = 0;
inline constexpr std::size_t kRealNameOffset = 37;
inline constexpr std::size_t kNameCapacity = 36;
inline constexpr std::size_t kAddress1Offset = 74;
inline constexpr std::size_t kAddress2Offset = 105;
inline constexpr unsigned kAddress1Capacity = 30;  // characters
inline constexpr unsigned kAddress2Capacity = 30;
inline constexpr std::size_t kPostalCodeOffset = 136;
inline constexpr std::size_t kPostalCodeCapacity = 10;
inline constexpr std::size_t kPhoneOffset = 147;
inline constexpr std::size_t kPhoneCapacity = 20;

// SHORTMSG.DAT: short messages appended at the end, 165 bytes each.
//   offset  size  field
//        0     4  recipient's user number, signed 32-bit
//        4     1  length of the text
//        5   150  the text, then zero bytes to the end of the area
//      155     5  the tail of the board's 155-character text area: zero
//      160     5  zero (the board's internal id; outside programs leave 0)
inline constexpr std::size_t kShortMessageSize = 165;
inline constexpr std::size_t kShortMessageUserOffset = 0;
inline constexpr std::size_t kShortMessageLengthOffset = 4;
inline constexpr std::size_t kShortMessageTextOffset = 5;
inline constexpr std::size_t kShortMessageTextCapacity = 150;

// Paths are composed in 80-byte buffers: at most 79 characters.
inline constexpr std::size_t kPathBufferSize = 80;

// The board's file names.
inline constexpr const char kConfigFileName[] = "CONFIG.TG";
inline constexpr const char kUsersFileName[] = "USERS.DAT";
inline constexpr const char kUsersBackupName[] = "USERS.DBK";
// Morven's own: an undo's backup of USERS.DAT, so that USERS.DBK, which it
// undoes from, is never replaced by it.
inline constexpr const char kUndoBackupName[] = "USERS.UBK";
inline constexpr const char kShortMessageFileName[] = "SHORTMSG.DAT";
inline constexpr const char kLogFileName[] = "MORVEN.LOG";
