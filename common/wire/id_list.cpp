/*
 * Converts id lists to and from text blocks, and keeps "no list" apart from "empty list" for group
 * members.
 */
#include "common/wire/id_list.h"

#include "common/passfile/utils.h"

namespace cv {

std::string JoinIdList(std::span<const std::string> ids) {
    std::string text;
    for (const std::string& id : ids) {
        text += id;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> SplitIdList(std::string_view text) {
    std::vector<std::string> lines;
    // Trimming the whole text first drops the last line end, which would otherwise yield an extra
    // empty id.
    text = TrimText(text);
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    // Runs one step past the end so that the last line is closed too. "a", CR LF, CR LF, "b" gives
    // "a", "" and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(TrimText(text.substr(start, i - start)));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    return lines;
}

std::string EncodeMemberList(const MemberList& members) {
    if (!members) {
        return {};
    }
    if (members->empty()) {
        return "\t";
    }
    return JoinIdList(*members);
}

MemberList DecodeMemberList(std::string_view block) {
    if (block.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> ids = SplitIdList(block);
    // A lone TAB has already become an empty list here, which still replaces the memberships.
    std::erase_if(ids, [](const std::string& id) { return id.empty(); });
    return ids;
}

}  // namespace cv
