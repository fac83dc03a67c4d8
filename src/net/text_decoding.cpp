/*
 * Turns response bytes into UTF-8 in two steps: bytes to UTF-16, then UTF-16 to UTF-8. A
 * byte-order mark or the declared charset selects the encoding, and decode_bytes sends it either
 * to a small hand-written mapping or to an ICU converter. Malformed input is replaced along the
 * way by a callback installed on the converter, so decoding carries on past it.
 */
#include "net/text_decoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <memory>
#include <unordered_map>

#include "net/encoding_labels.hpp"
#include "net/media_type.hpp"

namespace tovik {

namespace {

constexpr UChar kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The converter that implements each encoding of the label table.
std::string_view converter_name(std::string_view encoding) {
    static const std::unordered_map<std::string_view, std::string_view> names = {
        {"UTF-8", "UTF-8"},
        {"IBM866", "IBM866"},
        {"ISO-8859-8-I", "ISO-8859-8"},
        {"KOI8-U", "KOI8-U"},
        {"GBK", "gb18030"},
        {"gb18030", "gb18030"},
        {"Big5", "ibm-1375_P100-2008"},
        {"Shift_JIS", "windows-31j"},
        {"EUC-KR", "windows-949-2000"},
    };
    // An encoding that is not listed is passed to ICU under its own name.
    if (auto it = names.find(encoding); it != names.end()) return it->second;
    return encoding;
}

constexpr UChar kEuroSign = 0x20AC;

// Every malformed or unmapped sequence becomes one U+FFFD. In the GBK family
// (context non-null) a lone byte 0x80 is the euro sign, as web clients read it.
void substitute_replacement(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                            UConverterCallbackReason reason, UErrorCode* status) {
    // The later reasons (reset, close, clone) report converter events, not bad input, and must
    // write nothing. For the others, clearing the status is what lets the conversion continue.
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const bool euro = context != nullptr && length == 1 && static_cast<unsigned char>(units[0]) == 0x80;
    ucnv_cbToUWriteUChars(args, euro ? &kEuroSign : &kReplacement, 1, 0, status);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// The first call has no buffer and only measures the length, which leaves an overflow error in the
// status. That must be cleared, since ICU functions return at once when handed a failure. Unpaired
// surrogates become U+FFFD.
std::string utf16_to_utf8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement, nullptr,
                       &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement,
                       nullptr, &status);
    return out;
}

std::string decode_with_icu(std::string_view bytes, std::string_view encoding) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(std::string(converter_name(encoding)).c_str(),
                                                                     &status));
    // The fallback recurses at most once: if UTF-8 itself cannot be opened, the result is empty.
    if (U_FAILURE(status) || !converter) {
        // Every encoding of the table has a converter; should one be missing
        // from the ICU data, read the text as UTF-8 rather than fail.
        return encoding == "UTF-8" ? std::string() : decode_with_icu(bytes, "UTF-8");
    }
    // The callback only tests its context for null, so the euro sign's address serves as a plain
    // yes flag.
    const bool gbk_family = encoding == "GBK" || encoding == "gb18030";
    ucnv_setToUCallBack(converter.get(), substitute_replacement, gbk_family ? &kEuroSign : nullptr, nullptr, nullptr,
                        &status);

    std::u16string out;
    // A first guess that is never zero, even for empty input, so that doubling it always makes
    // room.
    out.resize(bytes.size() + 16);
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    std::size_t written = 0;
    for (;;) {
        // Both pointers are computed anew in each round because a resize may move the buffer; only
        // the offset `written` stays valid.
        UChar* target = reinterpret_cast<UChar*>(out.data()) + written;
        UChar* const target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
        status = U_ZERO_ERROR;
        // The flush flag is true because the whole input is present: a sequence cut off at the end
        // is then reported as malformed instead of being held back for more bytes. `source`
        // advances with each call, so the round after an overflow resumes where this one stopped.
        ucnv_toUnicode(converter.get(), &target, target_end, &source, source_end, nullptr, true, &status);
        written = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    out.resize(written);
    return utf16_to_utf8(out);
}

// ISO-8859-16 is not in every ICU data set: its upper half, from 0xA0.
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

std::string decode_iso_8859_16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // Bytes below 0xA0 keep their value as code point; the rest index the table, so 0xA4 reads
    // entry 4, the euro sign 0x20AC.
    for (unsigned char b : bytes) out.push_back(b < 0xA0 ? char16_t(b) : kIso8859_16High[b - 0xA0]);
    return utf16_to_utf8(out);
}

std::string decode_user_defined(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    // The upper half moves to private-use code points: 0x80 becomes 0xF780 and 0xFF becomes
    // 0xF7FF.
    for (unsigned char b : bytes) out.push_back(b < 0x80 ? char16_t(b) : char16_t(0xF780 + b - 0x80));
    return utf16_to_utf8(out);
}

}  // namespace

std::string decode_bytes(std::string_view bytes, std::string_view encoding) {
    // The whole body collapses into a single U+FFFD, whatever its length.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(kReplacementUtf8);
    if (encoding == "x-user-defined") return decode_user_defined(bytes);
    if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
    return decode_with_icu(bytes, encoding);
}

std::string decode_response_text(std::string_view bytes, std::string_view content_type) {
    // The mark is cut off here because decode_bytes does not look for one. FF FE 41 00 thus
    // decodes 41 00 as UTF-16LE and gives "A".
    if (bytes.starts_with("\xEF\xBB\xBF")) return decode_bytes(bytes.substr(3), "UTF-8");
    if (bytes.starts_with("\xFF\xFE")) return decode_bytes(bytes.substr(2), "UTF-16LE");
    if (bytes.starts_with("\xFE\xFF")) return decode_bytes(bytes.substr(2), "UTF-16BE");

    std::string_view encoding = "UTF-8";
    if (!content_type.empty()) {
        // UTF-8 stays in force when the header yields no charset as well as when its label does
        // not resolve.
        if (auto label = media_type_charset(content_type))
            if (auto resolved = resolve_encoding_label(*label)) encoding = *resolved;
    }
    return decode_bytes(bytes, encoding);
}

}  // namespace tovik
