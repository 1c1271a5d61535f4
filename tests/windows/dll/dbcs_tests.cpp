// Double-byte text through the DLL, in the ANSI code page the process runs
// in, and the bytes the DLL puts to the platform's lead-byte test.
#include <string>
#include <utility>

#include "dbcs_cases.h"
#include "host_tests.h"

namespace {

using dbcs_cases::CodePage;

// Replaces each marker with its two bytes in `page`: for code page 932, "%Kend" becomes 95 5C 65
// 6E 64. A '%' must be followed by a marker character, because the step past it does not look for
// the end of the line; a marker the page lacks adds nothing.
std::string expand(const char *line, const CodePage &page)
{
    std::string bytes;
    for (const char *p = line; *p != '\0'; ++p) {
        if (*p != '%') {
            bytes += *p;
            continue;
        }
        ++p;
        for (const auto &character : page.characters) {
            if (character.marker == *p) {
                bytes += character.bytes;
            }
        }
    }
    return bytes;
}

// An unknown marker gives an empty string, so callers that index the second byte must ask for a
// marker the page has.
const char *character_bytes(const CodePage &page, char marker)
{
    for (const auto &character : page.characters) {
        if (character.marker == marker) {
            return character.bytes;
        }
    }
    return "";
}

// Gives nullptr for a code page without a fixture, such as 1252; the caller then skips the fixture
// tests and falls back to the first page.
const CodePage *page_for(UINT code_page)
{
    for (const auto &page : dbcs_cases::code_pages) {
        if (page.code_page == code_page) {
            return &page;
        }
    }
    return nullptr;
}

bool is_double_byte_code_page()
{
    CPINFO info{};
    // UTF-8 as the ANSI code page reports a larger MaxCharSize and so does not count as
    // double-byte.
    return GetCPInfo(CP_ACP, &info) != FALSE && info.MaxCharSize == 2;
}

std::string page_label(const CodePage &page)
{
    return "cp" + std::to_string(page.code_page) + " ";
}

// The DLL's lead-byte tests, seen through its import of IsDBCSLeadByte.
struct LeadByteRecord {
    std::vector<std::pair<BYTE, BOOL>> asked; // byte and answer
    // -1 equals no BYTE, so by default no byte is claimed and the real test answers.
    int claimed = -1; // a byte the test reports as a lead byte whatever the code page says
    BOOL(WINAPI *real)(BYTE) = nullptr;
};

// The replaced import is a bare function pointer with no room for context, so the spy finds its
// record here. It is set only while a LeadByteSpy lives, and there can be just one at a time.
LeadByteRecord *lead_record = nullptr;

BOOL WINAPI spy_is_lead_byte(BYTE byte)
{
    const BOOL answer = byte == lead_record->claimed ? TRUE : lead_record->real(byte);
    // The answer is stored as the DLL receives it, claimed bytes included.
    lead_record->asked.emplace_back(byte, answer);
    return answer;
}

// Routes the module's lead-byte tests through spy_is_lead_byte. The import is patched before the
// constructor body sets the real function and the global record, and the record is unset before
// patch_ is destroyed, so the DLL must not be called during either step.
class LeadByteSpy {
public:
    explicit LeadByteSpy(HMODULE module)
        : patch_(module, "KERNEL32.dll", "IsDBCSLeadByte",
                 reinterpret_cast<void *>(&spy_is_lead_byte))
    {
        record.real = reinterpret_cast<BOOL(WINAPI *)(BYTE)>(patch_.original());
        lead_record = &record;
    }
    ~LeadByteSpy() { lead_record = nullptr; }
    bool active() const { return patch_.active(); }

    // Open to the cases, which read what was asked and may set `claimed` between calls.
    LeadByteRecord record;

private:
    ImportPatch patch_;
};

bool was_asked(const LeadByteRecord &record, char byte)
{
    for (const auto &[asked, answer] : record.asked) {
        // The cast matters where char is signed: 0x83 would be -125 there and never equal the
        // recorded BYTE.
        if (asked == static_cast<BYTE>(byte)) {
            return true;
        }
    }
    return false;
}

// The fixture of the running code page stands for real characters there.
void fixture_tests(Results &results, const CodePage &page)
{
    results.run(page_label(page) + "fixture characters", [&](Check &check) {
        for (const auto &character : page.characters) {
            const std::string what = std::string("%") + character.marker;
            wchar_t text[4] = {};
            // With MB_ERR_INVALID_CHARS a bad pair fails instead of turning into a substitute
            // character, and a count of 1 shows that both bytes form one character.
            const int count =
                MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, character.bytes, 2, text, 4);
            check.that(count == 1 && text[0] == character.text, what + " decodes to its character");
            check.that(IsDBCSLeadByte(static_cast<BYTE>(character.bytes[0])) != FALSE,
                       what + " starts with a lead byte");
            const auto second = static_cast<unsigned char>(character.bytes[1]);
            // Only second bytes in the ASCII range are tested; higher ones, such as 0xD1 in code
            // page 949, may be lead bytes as well.
            if (second < 0x80) {
                check.that(IsDBCSLeadByte(second) == FALSE, what + " second byte is no lead byte");
            }
        }
    });
}

void table_tests(Results &results, const PluginModule &plugin, const CodePage &page)
{
    RecordingWindow window;
    for (const auto &c : dbcs_cases::check_cases) {
        const std::string line = expand(c.line, page);
        results.run(page_label(page) + "check '" + c.line + "' " + quoted(line.c_str()),
                    [&](Check &check) {
                        check.eq(plugin.check(window.handle(), 4, 8, 1, line.data(),
                                              static_cast<int32_t>(line.size())),
                                 c.expected, "pell_indent_check");
                    });
    }
    for (const auto &c : dbcs_cases::curr_cases) {
        const std::string prev = expand(c.prev, page);
        const std::string cur = expand(c.cur, page);
        results.run(
            page_label(page) + "curr prev '" + c.prev + "' cur '" + c.cur + "'", [&](Check &check) {
                // The current line is index 1, so the line above, which decides the change, is
                // index 0.
                window.lines = {prev, cur};
                window.take_log();
                check.eq(plugin.curr(window.handle(), 4, 8, 1, cur.data(),
                                     static_cast<int32_t>(cur.size())),
                         c.expected, "pell_indent_curr");
                // The length is in bytes, not characters: "if %K > 0 %then" is 13 characters but
                // 15 bytes.
                expect_line_request(check, window.take_log(), 0, static_cast<int32_t>(prev.size()));
            });
    }
}

void lead_byte_call_tests(Results &results, const PluginModule &plugin, const CodePage &page,
                          bool double_byte)
{
    const std::string label = page_label(page) + "lead-byte test: ";

    results.run(label + "asked about compared line bytes only", [&](Check &check) {
        LeadByteSpy spy(plugin.module);
        if (!check.that(spy.active(), "the DLL imports IsDBCSLeadByte from KERNEL32")) {
            return;
        }
        const std::string line = expand("when 1 %then", page);
        check.eq(plugin.check(nullptr, 4, 8, 1, line.data(), static_cast<int32_t>(line.size())), 1,
                 "pell_indent_check");
        // In code page 932 the line ends in 83 74 68 65 6E. "then" is compared from 74 on, so 74
        // must be asked about and 83, just before it, must not.
        const char *t = character_bytes(page, 't');
        check.that(was_asked(spy.record, t[1]), "the second byte 't' is compared");
        check.that(!was_asked(spy.record, t[0]), "the byte before the keyword is not asked about");
        for (const auto &[byte, answer] : spy.record.asked) {
            check.that(line.find(static_cast<char>(byte)) != std::string::npos,
                       "asked byte " + std::to_string(byte) + " is a byte of the line");
        }
    });

    results.run(label + "the real test answers for a lead byte", [&](Check &check) {
        LeadByteSpy spy(plugin.module);
        const std::string line = expand("%Kend", page);
        // The answer is 0 in every code page, as the first byte equals no keyword letter either
        // way. The recorded answer below is what shows that the real test was reached.
        check.eq(plugin.check(nullptr, 4, 8, 1, line.data(), static_cast<int32_t>(line.size())), 0,
                 "pell_indent_check");
        const BYTE lead = static_cast<BYTE>(character_bytes(page, 'K')[0]);
        bool seen = false;
        for (const auto &[byte, answer] : spy.record.asked) {
            if (byte == lead) {
                seen = true;
                // In a single-byte code page the same byte is asked about, but the platform says
                // it is no lead byte.
                check.eq(answer, double_byte ? TRUE : FALSE, "the code page's answer");
            }
        }
        check.that(seen, "the first byte is asked about");
    });

    results.run(label + "a letter reported as lead byte never matches", [&](Check &check) {
        LeadByteSpy spy(plugin.module);
        RecordingWindow window;
        window.lines = {"begin", "x"};
        // The two calls before the claim show that both keywords match normally, so the zeros
        // after it come from the claim alone.
        check.eq(plugin.check(nullptr, 4, 8, 1, "end", 3), 1, "check 'end'");
        check.eq(plugin.curr(window.handle(), 4, 8, 1, "x", 1), 4, "after 'begin'");
        // Takes effect from the next call, since the spy reads it for each byte. Both "end" and
        // "begin" contain an 'e', so neither can match any more.
        spy.record.claimed = 'e';
        check.eq(plugin.check(nullptr, 4, 8, 1, "end", 3), 0, "check 'end', 'e' a lead byte");
        check.eq(plugin.curr(window.handle(), 4, 8, 1, "x", 1), 0,
                 "after 'begin', 'e' a lead byte: opens nothing");
    });
}

} // namespace

void double_byte_tests(Results &results, const PluginModule &plugin)
{
    const CodePage *running = page_for(GetACP());
    const bool double_byte = is_double_byte_code_page();
    results.run("the code page has a fixture when it is double-byte", [&](Check &check) {
        check.that(!double_byte || running != nullptr,
                   "fixture for code page " + std::to_string(GetACP()));
    });
    // Fixture characters are decoded with the process's own code page, so only the running page's
    // can be tested.
    if (running != nullptr) {
        fixture_tests(results, *running);
    }
    // Every fixture in every code page: the answers do not depend on it.
    for (const auto &page : dbcs_cases::code_pages) {
        table_tests(results, plugin, page);
    }
    // Without a fixture for the running page the first one, 932, supplies the bytes, and
    // double_byte tells which answer to expect for its lead byte.
    lead_byte_call_tests(results, plugin, running != nullptr ? *running : dbcs_cases::code_pages[0],
                         double_byte);
}
