// The name rules of a search that every backend shares: "*" and "?" and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "platform/backend/name_match.h"

namespace {

TEST(NamePattern, OnlyStarAndQuestionMarkAreWildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.txt", "*.txt", true},
        {".txt", "*.txt", true},
        {"a.txt", "*", true},
        {"", "*", true},
        {"a.TXT", "*.txt", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"abc", "a*b*c", true},
        {"axbxc", "a*b*c", true},
        {"axbx", "a*b*c", false},
        {"a*b", "a*b", true},
        {"a[b]", "a[b]", true},
        {"ab", "a[b]", false},
        {"a\\b", "a\\b", true},
        {"a?", "a\\?", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"a", "**a**", true},
        {"mississippi", "*ss*ip*", true},
        {"report.txt.bak", "*.txt", false},
        // After a mismatch the star takes one more character from where it began, not from
        // where the mismatch was.
        {"aab", "*ab", true},
        {"report..txt", "*.txt", true},
        {"abab", "*abab", true},
        // A "?" takes exactly one character, at the end too.
        {"ab", "ab?", false},
        {"x", "x??", false},
        {"xy", "x??", false},
        {"xyz", "x??", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesNamePattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
    EXPECT_TRUE(HasWildcards("a*"));
    EXPECT_TRUE(HasWildcards("?"));
    EXPECT_FALSE(HasWildcards("a[bc]\\d"));
}

TEST(NamePattern, QuestionMarkTakesOneUtf8Character) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"\xC3\xA9"
         "1.jpg",
         "??.jpg", true},  // e acute: two bytes
        {"\xC3\xA9"
         "1.jpg",
         "???.jpg", false},
        {"\xE6\x97\xA5.txt", "?.txt", true},  // a CJK character: three bytes
        {"\xF0\x9F\x98\x80", "?", true},      // an emoji: four bytes
        {"\xF0\x9F\x98\x80", "??", false},
        {"\xE6\x97\xA5\xE6\x97\xA5x", "*?x", true},
        {"\xE6\x97\xA5\xE6\x97\xA5x", "?*?x", true},
        {"\xE6\x97\xA5x", "?*?x", false},
        // Bytes that begin no valid sequence are a character each.
        {"\xFF\xFE", "??", true},
        {"\xFF\xFE", "?", false},
        {"\xC3", "?", true},  // a lead byte cut short
        {"\xC3"
         "a",
         "??", true},                   // a lead byte before no continuation
        {"\xC0\xAF", "??", true},       // an overlong form
        {"\xED\xA0\x80", "???", true},  // an encoded surrogate
        {"\xA9", "?", true},            // a stray continuation byte
        // Lead bytes past U+10FFFF's, an overlong three-byte form and a value past U+10FFFF:
        // each byte is a character.
        {"\xF5\x80\x80\x80", "????", true},
        {"\xF5\x80\x80\x80", "?", false},
        {"\xF6\x80\x80\x80", "?", false},
        {"\xF7\xBF\xBF\xBF", "????", true},
        {"\xF7\xBF\xBF\xBF", "?", false},
        {"\xE0\x80\x80", "?", false},
        {"\xE0\x80\x80", "???", true},
        {"\xF4\x90\x80\x80", "?", false},
        {"\xF4\x90\x80\x80", "????", true},
        {"\xF4\x8F\xBF\xBF", "?", true},  // U+10FFFF itself
        // A star gives up whole characters, never a part of one.
        {"\xE6\x97\xA5.txt", "*??.txt", false},
        {"\xE6\x97\xA5.txt", "*?.txt", true},
        {"a\xE6\x97\xA5.txt", "*??.txt", true},
        // "*.*" asks for a dot, as the shell has it.
        {"README", "*.*", false},
        {"a.txt", "*.*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesNamePattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

TEST(NamePattern, ManyStarsStayFast) {
    const std::string name(255, 'a');
    EXPECT_FALSE(MatchesNamePattern(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(NamePattern, WideUnitsMatchAlike) {
    EXPECT_TRUE(MatchesPattern<wchar_t>(L"report..txt", L"*.txt"));
    EXPECT_FALSE(MatchesPattern<wchar_t>(L"ab", L"ab?"));
    EXPECT_TRUE(HasWildcardsIn<wchar_t>(L"a?"));
}

}  // namespace
