/*
 * Checks how the stored records of file associations are read back and which of them may be acted
 * on. Record packs four texts into the bytes of one record, AssociationRecordDecode takes the
 * record at a given index out of a block of such bytes, and AssociationRecordUsable then judges
 * the decoded texts against the product's folder. The two steps are kept apart: a record with a
 * forbidden path still decodes, and only the second step turns it down. Decoding itself fails only
 * for damaged or absent bytes.
 */
#include "format/association_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Given without a closing backslash. A usable snapshot lies directly in this folder and is named
// by a GUID in braces with the suffix ".hv".
const char kFolder[] = "C:\\Program Files\\QB-Vantor\\{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}";
const char kSnapshotA[] = "C:\\Program Files\\QB-Vantor\\{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}\\"
                          "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.hv";
// Spelled in small letters on purpose: rows that use it are expected to be usable, so the folder
// has to be compared without regard to letter case.
const char kSnapshotB[] = "c:\\program files\\qb-vantor\\{7a41c0de-5e2b-4c39-9f0d-1b2c3d4e5f64}\\"
                          "{00000000-1111-2222-3333-444455556666}.hv";

// Each copy stops one byte short of its field, and the struct was cleared before, so every text
// ends in a zero whatever its length.
std::vector<uint8_t> Record(const char* key, const char* before, const char* verb, const char* after) {
    AssociationRecord record;
    std::memset(&record, 0, sizeof(record));
    std::strncpy(record.KeyName, key, sizeof(record.KeyName) - 1);
    std::strncpy(record.BeforeFile, before, sizeof(record.BeforeFile) - 1);
    std::strncpy(record.VerbKey, verb, sizeof(record.VerbKey) - 1);
    std::strncpy(record.AfterFile, after, sizeof(record.AfterFile) - 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof(record));
}

struct Case {
    const char* Label;
    const char* Key;
    const char* Before;
    const char* Verb;
    const char* After;
    bool Usable;
};

// The first three rows are usable: the earlier snapshot and the verb may be empty, the later
// snapshot may not. A verb key must have the form SOFTWARE\Classes\name\shell\verb with nothing
// below the verb, so "shell\a\b" fails. Each refused row breaks a single rule, which its label
// names.
const Case kCases[] = {
    {"NewKey", ".vtnew", "", "", kSnapshotA, true},
    {"KeyWithEarlierState", "Vantor.Document", kSnapshotB, "", kSnapshotA, true},
    {"VerbOfAnotherProgram", ".txt", kSnapshotB, "SOFTWARE\\Classes\\txtfile\\shell\\VantorView", kSnapshotA, true},
    {"KeyClimbsUp", "..", "", "", kSnapshotA, false},
    {"KeyWithSeparator", ".vt\\..\\CLSID", "", "", kSnapshotA, false},
    {"KeyEmpty", "", "", "", kSnapshotA, false},
    {"NoAfterSnapshot", ".vtnew", "", "", "", false},
    {"SnapshotElsewhere", ".vtnew", "", "", "C:\\Windows\\Temp\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.hv", false},
    {"SnapshotInASubfolder", ".vtnew", "", "",
     "C:\\Program Files\\QB-Vantor\\{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}\\x\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.hv",
     false},
    {"SnapshotNotAGuid", ".vtnew", "", "",
     "C:\\Program Files\\QB-Vantor\\{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}\\..\\..\\..\\Windows\\win.ini.hv", false},
    {"SnapshotOtherSuffix", ".vtnew", "", "",
     "C:\\Program Files\\QB-Vantor\\{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.reg",
     false},
    {"VerbOutsideClasses", ".txt", "", "SOFTWARE\\Microsoft\\Windows\\Run", kSnapshotA, false},
    {"VerbNotBelowShell", ".txt", "", "SOFTWARE\\Classes\\txtfile\\DefaultIcon", kSnapshotA, false},
    {"VerbTooDeep", ".txt", "", "SOFTWARE\\Classes\\txtfile\\shell\\a\\b", kSnapshotA, false},
    {"VerbClimbsUp", ".txt", "", "SOFTWARE\\Classes\\..\\shell\\a", kSnapshotA, false},
};

TEST(AssociationRecord, OnlyWhatAnInstallWritesIsUsable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Label);
        const std::vector<uint8_t> bytes = Record(c.Key, c.Before, c.Verb, c.After);
        AssociationRecordText text;
        // Has to succeed for the refused rows too; otherwise their refusal would say nothing about
        // AssociationRecordUsable.
        ASSERT_TRUE(AssociationRecordDecode(bytes.data(), bytes.size(), 0, &text));
        EXPECT_STREQ(text.KeyName, c.Key);
        EXPECT_STREQ(text.AfterFile, c.After);
        EXPECT_EQ(AssociationRecordUsable(&text, kFolder), c.Usable);
        // The folder may be given with its trailing backslash.
        EXPECT_EQ(AssociationRecordUsable(&text, (std::string(kFolder) + "\\").c_str()), c.Usable);
    }
}

TEST(AssociationRecord, TruncatedOrUnendedRecordsAreNotRead) {
    std::vector<uint8_t> two = Record(".vtnew", "", "", kSnapshotA);
    const std::vector<uint8_t> second = Record(".vtold", kSnapshotB, "", kSnapshotA);
    two.insert(two.end(), second.begin(), second.end());
    AssociationRecordText text;
    ASSERT_TRUE(AssociationRecordDecode(two.data(), two.size(), 1, &text));
    EXPECT_STREQ(text.KeyName, ".vtold");
    // One missing byte is enough to make the second record unreadable.
    EXPECT_FALSE(AssociationRecordDecode(two.data(), two.size() - 1, 1, &text)) << "the second record is cut";
    // Indexes count from 0, so with two records index 2 lies just past the end.
    EXPECT_FALSE(AssociationRecordDecode(two.data(), two.size(), 2, &text));
    EXPECT_FALSE(AssociationRecordDecode(nullptr, 0, 0, &text));
    // A field without its terminator would run into the next one.
    std::vector<uint8_t> unended = Record(".vtnew", "", "", kSnapshotA);
    // Overwrites the whole first field, its closing zero included. The size of the block stays
    // right, so only the missing terminator can make decoding fail.
    std::memset(unended.data(), 'A', sizeof(AssociationRecord::KeyName));
    EXPECT_FALSE(AssociationRecordDecode(unended.data(), unended.size(), 0, &text));
}

}  // namespace
