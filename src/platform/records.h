// The file services' scalar types and the packed records they exchange with the command.
//
// The records keep the layout the file services publish: their members' sizes and offsets,
// no padding inside a record. They never leave memory (nothing writes them as bytes to a file
// or a peer), so the byte order within a word is the machine's own. The packed date and time
// words are plain unsigned words; their bit fields are read and written with explicit shifts
// and masks (see stamp/packed.h), never with compiler bit-fields, whose order is not fixed by
// the language.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// 32, 16 and 8 bits unsigned. On Windows ULONG is the system's own type of the same name and
// width, so that the system's headers and these can be included together.
#ifdef _WIN32
using ULONG = unsigned long;
#else
using ULONG = std::uint32_t;
#endif
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using APIRET = ULONG;  // result of every file service: 0 for success
using HDIR = ULONG;    // search handle

static_assert(sizeof(ULONG) == 4 && sizeof(USHORT) == 2 && sizeof(UCHAR) == 1);

// Packed calendar day: bits 0-4 day, 5-8 month, 9-15 years since 1980.
struct FDATE {
    USHORT word;
};

// Packed time of day: bits 0-4 seconds in two-second units, 5-10 minutes, 11-15 hours.
struct FTIME {
    USHORT word;
};

inline bool operator==(FDATE a, FDATE b) {
    return a.word == b.word;
}
inline bool operator==(FTIME a, FTIME b) {
    return a.word == b.word;
}

// The fields of the words.
inline unsigned DayOf(FDATE d) {
    return d.word & 31U;
}
inline unsigned MonthOf(FDATE d) {
    return (d.word >> 5U) & 15U;
}
inline unsigned YearFieldOf(FDATE d) {
    return (d.word >> 9U) & 127U;
}
inline unsigned TwoSecondsOf(FTIME t) {
    return t.word & 31U;
}
inline unsigned MinutesOf(FTIME t) {
    return (t.word >> 5U) & 63U;
}
inline unsigned HoursOf(FTIME t) {
    return (t.word >> 11U) & 31U;
}

// The words from their fields. Each number is cut to the width of its field (its lowest bits,
// of the signed 32-bit two's-complement value); nothing is range-checked, and all sixteen bits
// of the word are set.
inline std::uint32_t CutToField(std::int32_t value, std::uint32_t mask) {
    return static_cast<std::uint32_t>(value) & mask;
}
inline FDATE MakeDate(std::int32_t day, std::int32_t month, std::int32_t yearSince1980) {
    const std::uint32_t word = CutToField(day, 31U) | (CutToField(month, 15U) << 5U) |
                               (CutToField(yearSince1980, 127U) << 9U);
    return FDATE{static_cast<USHORT>(word)};
}
// `twoSeconds` is already halved.
inline FTIME MakeTime(std::int32_t hours, std::int32_t minutes, std::int32_t twoSeconds) {
    const std::uint32_t word = CutToField(twoSeconds, 31U) | (CutToField(minutes, 63U) << 5U) |
                               (CutToField(hours, 31U) << 11U);
    return FTIME{static_cast<USHORT>(word)};
}

// The value of one stamp pair. With a typed date alone only `date` is meaningful.
struct NewStamp {
    FDATE date;
    FTIME time;
};

// Level-1 (FIL_STANDARD) file information: the three stamp pairs, then size, allocated size
// and attributes.
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
};

static_assert(sizeof(FILESTATUS3) == 24, "FILESTATUS3 is 24 bytes");
static_assert(offsetof(FILESTATUS3, ftimeLastWrite) == 10);
static_assert(offsetof(FILESTATUS3, cbFile) == 12);

// Which stamp pair of a record: the creation, last-access or last-write pair.
enum class StampField { Creation, LastAccess, LastWrite };

inline constexpr std::array<StampField, 3> kStampFields{
    StampField::Creation, StampField::LastAccess, StampField::LastWrite};

// The members of one stamp pair of a record.
struct PairMembers {
    FDATE FILESTATUS3::*date;
    FTIME FILESTATUS3::*time;
};

// The pairs of a record, indexed by StampField.
inline constexpr std::array<PairMembers, 3> kPairs{{
    {&FILESTATUS3::fdateCreation, &FILESTATUS3::ftimeCreation},
    {&FILESTATUS3::fdateLastAccess, &FILESTATUS3::ftimeLastAccess},
    {&FILESTATUS3::fdateLastWrite, &FILESTATUS3::ftimeLastWrite},
}};

inline const PairMembers& PairOf(StampField field) {
    return kPairs[static_cast<std::size_t>(field)];
}
inline FDATE& DateOf(FILESTATUS3& record, StampField field) {
    return record.*PairOf(field).date;
}
inline FTIME& TimeOf(FILESTATUS3& record, StampField field) {
    return record.*PairOf(field).time;
}
inline NewStamp PairIn(const FILESTATUS3& record, StampField field) {
    return NewStamp{record.*PairOf(field).date, record.*PairOf(field).time};
}

// Longest name of one directory entry, its terminating NUL included: room for every name the
// file systems of other systems allow (255 UTF-16 units, at most 765 bytes of UTF-8), and for
// 255 characters of four bytes each.
inline constexpr std::size_t CCHMAXPATHCOMP = 1024;

// One search result at level 1: the entry's stamps, sizes, attributes and its name (without
// any directory part), NUL-terminated, with its length in bytes. The record is this program's
// own, held only in memory and passed between the walk and the search: its name field is
// sized for the longest names, not for the 256 bytes of older layouts, so that no match is
// ever too long for it. It is packed on two-byte boundaries.
#pragma pack(push, 2)
struct FILEFINDBUF3 {
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    USHORT cchName;
    char achName[CCHMAXPATHCOMP];
};
#pragma pack(pop)

static_assert(sizeof(FILEFINDBUF3) == 30 + CCHMAXPATHCOMP, "FILEFINDBUF3 is packed");
static_assert(offsetof(FILEFINDBUF3, achName) == 30);
