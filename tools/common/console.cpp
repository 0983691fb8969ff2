/*
 * Turns console text into commands and replies: lines and words are split, and failed replies are
 * built and formatted. LineCollector keeps the stream's unfinished bytes in pending_ and hands
 * each complete, non-blank line to the run callback. feed takes the input in chunks of any size,
 * and finish is called once, at the end of the stream, so that a last line without its line feed
 * still runs.
 */
#include "common/console.h"

namespace gripperd::console {

// With no line feed, the whole text is the line and `text` is left empty; "a\nb" gives "a" and
// leaves "b".
std::string_view takeLine(std::string_view& text) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of a line leave i equal to start, so no empty word is pushed.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

Reply failure(std::string text) {
    Reply reply;
    reply.ok = false;
    reply.lines.push_back(std::move(text));
    return reply;
}

std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string formatReply(const Reply& reply) {
    std::string text;
    // Lines printed before the final ok or error: all of them when ok, all but the last when
    // failed. The failed {"partial", "it broke"} prints one line and then "error: it broke".
    const size_t body = reply.ok ? reply.lines.size() : (reply.lines.empty() ? 0 : reply.lines.size() - 1);
    for (size_t i = 0; i < body; ++i) text += reply.lines[i] + "\n";
    if (reply.ok) {
        text += "ok\n";
    } else {
        text += "error: " + (reply.lines.empty() ? std::string("failed") : reply.lines.back()) + "\n";
    }
    return text;
}

LineCollector::Replies LineCollector::feed(std::string_view bytes) {
    pending_.append(bytes);
    Replies replies;
    size_t end;
    // quit is checked before each new line is taken, so lines after a quit stay in pending_ unrun.
    while (!replies.quit && (end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // Only one carriage return directly before the line feed is dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line of only blanks and tabs never reaches run_ and adds no reply text.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const Reply reply = run_(line);
        replies.text += formatReply(reply);
        replies.quit = reply.quit;
    }
    return replies;
}

// Feeding a lone line feed completes whatever is pending; with nothing pending, the replies are
// empty and not quit.
LineCollector::Replies LineCollector::finish() { return pending_.empty() ? Replies{} : feed("\n"); }

}  // namespace gripperd::console
