#include "video_codec/encoder/param_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vcodec {

namespace {

const char kTokenSeparators[] = " =\"";
const char kListSeparators[] = ", ";

char* copy_line(const char* text) {
    const size_t n = std::strlen(text);
    const bool dash = text[0] == '-';
    char* line = static_cast<char*>(std::malloc(n + (dash ? 1 : 2)));
    if (line == nullptr) return nullptr;
    char* at = line;
    if (!dash) *at++ = '-';
    std::memcpy(at, text, n + 1);
    return line;
}

// Opens `path` only when it is a regular file this process may read.
FILE* open_regular_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "r");
    if (f == nullptr) ::close(fd);
    return f;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

char** param_read_lines(const char* path) {
    if (path == nullptr) return nullptr;
    FILE* f = open_regular_file(path);
    if (f == nullptr) return nullptr;
    auto** lines = static_cast<char**>(std::calloc(PARAM_MAX_LINES + 1, sizeof(char*)));
    bool ok = lines != nullptr;
    int count = 0;
    char piece[PARAM_LINE_CHARS + 1];
    while (ok && std::fgets(piece, sizeof(piece), f) != nullptr) {
        if (count == PARAM_MAX_LINES) {
            ok = false;  // refused whole rather than cut
            break;
        }
        lines[count] = copy_line(piece);
        if (lines[count] == nullptr) ok = false;
        ++count;
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok) {
        param_free_lines(lines);
        return nullptr;
    }
    return lines;
}

void param_free_lines(char** lines) {
    if (lines == nullptr) return;
    for (char** at = lines; *at != nullptr; ++at) std::free(*at);
    std::free(lines);
}

const char* param_next_token(const char* text, const char* separators, size_t* length) {
    text += std::strspn(text, separators);
    if (*text == '\0') return nullptr;
    *length = std::strcspn(text, separators);
    return text;
}

int param_match_line(char* line, const char* key, char* value, size_t size) {
    for (char* at = line; *at != '\0'; ++at)
        if (static_cast<unsigned char>(*at) < '!') *at = ' ';
    char* text = line + std::strspn(line, " ");
    if (*text == '#' || *text == ';') return 0;
    if (*text == '-') ++text;
    if (*text == '#' || *text == ';') return 0;
    if (char* comment = std::strstr(text, "//")) *comment = '\0';
    size_t length = 0;
    const char* token = param_next_token(text, kTokenSeparators, &length);
    if (token == nullptr || length != std::strlen(key) || std::memcmp(token, key, length) != 0)
        return 0;
    if (size == 0) return 1;
    size_t used = 0;
    const char* next = token + length;
    while ((token = param_next_token(next, kTokenSeparators, &length)) != nullptr) {
        if (used > 0 && used < size - 1) value[used++] = ' ';
        const size_t room = size - 1 - used;
        const size_t n = length < room ? length : room;
        std::memcpy(value + used, token, n);
        used += n;
        next = token + length;
    }
    value[used] = '\0';
    return 1;
}

namespace {

int find_value(char** lines, const char* key, char* value, size_t size) {
    if (lines == nullptr || key == nullptr) return 0;
    for (char** at = lines; *at != nullptr; ++at)
        if (param_match_line(*at, key, value, size)) return 1;
    return 0;
}

}  // namespace

int32_t param_parse_int(const char* text) {
    if (text[0] == '0' && text[1] == 'x') {
        uint32_t v = 0;
        for (const char* at = text + 2; hex_digit(*at) >= 0; ++at)
            v = v << 4 | static_cast<uint32_t>(hex_digit(*at));
        return static_cast<int32_t>(v);
    }
    const char* at = text;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    int64_t v = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        v = v * 10 + (*at - '0');
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) return static_cast<int32_t>(-v);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int param_get_int(char** lines, const char* key, int32_t* value) {
    char text[PARAM_INT_CHARS + 1];
    if (!find_value(lines, key, text, sizeof(text))) return 0;
    *value = param_parse_int(text);
    return 1;
}

int param_get_string(char** lines, const char* key, char* buffer, size_t size) {
    return find_value(lines, key, buffer, size);
}

int param_get_int_list(char** lines, const char* key, uint8_t* values, int count) {
    char text[PARAM_LIST_CHARS + 1];
    if (!find_value(lines, key, text, sizeof(text))) return 0;
    const char* next = text;
    for (int i = 0; i < count; ++i) {
        size_t length = 0;
        const char* token = param_next_token(next, kListSeparators, &length);
        if (token == nullptr) return -1;
        char number[PARAM_INT_CHARS + 1];
        const size_t n = length < PARAM_INT_CHARS ? length : PARAM_INT_CHARS;
        std::memcpy(number, token, n);
        number[n] = '\0';
        values[i] = static_cast<uint8_t>(param_parse_int(number));
        next = token + length;
    }
    return 1;
}

}  // namespace vcodec
