// The documents written by hand against the program's delay choices: wherever one of them lists
// the choices (the minutes in a row, or each code with its minutes, or the codes' range), it
// lists the program's, so that a choice added or changed in the table cannot leave a document
// telling another story. (The files that the build makes list them from the table itself.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream file(BRIMLET_SOURCE_DIR "/" + path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// "15, 30, 45, 60 or 90"
std::string MinutesSpoken() {
    std::string list;
    for (const DelayChoice& choice : kDelayChoices)
        list += (list.empty() ? "" : &choice == &kDelayChoices.back() ? " or " : ", ") + std::to_string(choice.minutes);
    return list;
}

// "1 = 15 minutes, 2 = 30, the default, 3 = 45, 4 = 60, 5 = 90"
std::string Meanings() {
    std::string list;
    for (const DelayChoice& choice : kDelayChoices) {
        list += (list.empty() ? "" : ", ") + std::to_string(choice.code) + " = " + std::to_string(choice.minutes);
        if (&choice == &kDelayChoices.front()) list += " minutes";
        if (choice.code == kDefaultDelayCode) list += ", the default";
    }
    return list;
}

// Every stretch of TEXT that matches PATTERN.
std::vector<std::string> Found(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.push_back((*it)[1].str());
    return found;
}

const char* const kDocuments[] = {"README.md", "docs/administrators.md", "docs/developing.md"};

TEST(Documents, ListTheProgramsDelayChoices) {
    const std::regex minutesInARow(R"(((?:\d+, )+\d+ or \d+) minutes)");
    const std::regex codesWithMinutes(R"((\d+ = \d+ minutes(?:, \d+ = \d+(?:, the default)?)+))");
    const std::regex codesRange(R"(`DELAY` \| (\d+ to \d+) \|)");
    const std::string codes =
        std::to_string(kDelayChoices.front().code) + " to " + std::to_string(kDelayChoices.back().code);
    int lists = 0;
    for (const char* document : kDocuments) {
        const std::string text = Read(document);
        for (const auto& [pattern, expected] :
             {std::pair{&minutesInARow, MinutesSpoken()}, std::pair{&codesWithMinutes, Meanings()},
              std::pair{&codesRange, codes}}) {
            for (const std::string& found : Found(text, *pattern)) {
                EXPECT_EQ(found, expected) << document;
                ++lists;
            }
        }
    }
    // The README's opening, its table of values, the administrators' tiers and the MSI's DELAY.
    EXPECT_GE(lists, 4) << "a document stopped listing the choices in a form this test reads";
}

TEST(Documents, GiveTheProgramsDefaultDelay) {
    const std::regex defaults(R"(defaults? \| (\d+) minutes)");
    const std::string minutes = std::to_string(kDelayChoices[kDefaultDelayCode - 1].minutes);
    for (const char* document : kDocuments)
        for (const std::string& found : Found(Read(document), defaults)) EXPECT_EQ(found, minutes) << document;
}

}  // namespace
