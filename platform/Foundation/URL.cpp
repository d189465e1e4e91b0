/*
 * Converts between URL text and URLComponents with the uriparser library. parseText parses through
 * ParsedUri, which frees the library's members when it goes out of scope, then copies out scheme,
 * host, port, path, query items and fragment, decoding host, path and fragment;
 * URLComponents::parse and URL::parse both go through it, and URL also keeps the text and the raw
 * query. URLComponents::string works the other way, encoding each part for its place, and then
 * parses the result again, so it returns only text that parseText would accept.
 */
#include "Foundation/URL.h"

#include <uriparser/Uri.h>

#include <cctype>

namespace foundation {

namespace {

// A range with either end unset reads as "", so an absent part and an empty one look alike here;
// rangePresent tells them apart by the start pointer alone.
std::string rangeText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) {
        return "";
    }
    return std::string(range.first, range.afterLast);
}

bool rangePresent(const UriTextRangeA& range) {
    return range.first != nullptr;
}

// Owns the members of a parsed URI.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;

    explicit ParsedUri(std::string_view text) {
        const char* error_position = nullptr;
        // The end pointer is passed, so the text need not be NUL-terminated and a slice of a
        // larger string parses as just that slice.
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error_position) == URI_SUCCESS;
    }
    ~ParsedUri() {
        // Members are freed only when the parse succeeded.
        if (ok) {
            uriFreeUriMembersA(&uri);
        }
    }
    // A copy would free the same members twice in its destructor.
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

std::optional<std::vector<URLQueryItem>> splitQuery(const std::string& query) {
    UriQueryListA* list = nullptr;
    int count = 0;
    // URI_FALSE keeps "+" as "+" in names and values, and URI_BR_DONT_TOUCH leaves line breaks as
    // written. Example: "a=1&b&c=" gives (a, "1"), (b, none), (c, "").
    if (uriDissectQueryMallocExA(&list, &count, query.data(), query.data() + query.size(), URI_FALSE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return std::nullopt;
    }
    std::vector<URLQueryItem> items;
    for (UriQueryListA* item = list; item; item = item->next) {
        // A null key from the library becomes an empty name.
        URLQueryItem entry{item->key ? item->key : "", std::nullopt};
        if (item->value) {
            entry.value = item->value;
        }
        items.push_back(std::move(entry));
    }
    // Freed only after every key and value has been copied into the items.
    uriFreeQueryListA(list);
    return items;
}

// The path as written: segments joined by "/", with the leading "/" that the
// parser keeps implicit after a host or for an absolute path.
std::string rawPath(const UriUriA& uri, bool has_host) {
    std::string path;
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
        if (segment != uri.pathHead || has_host || uri.absolutePath) {
            path += '/';
        }
        path += rangeText(segment->text);
    }
    // An absolute path with no segments at all still yields "/".
    if (!uri.pathHead && uri.absolutePath) {
        path = "/";
    }
    return path;
}

struct ParseResult {
    URLComponents parts;
    std::optional<std::string> query;
};

std::optional<ParseResult> parseText(std::string_view text) {
    ParsedUri parsed(text);
    if (!parsed.ok) {
        return std::nullopt;
    }
    const UriUriA& uri = parsed.uri;
    ParseResult result;
    URLComponents& parts = result.parts;
    parts.scheme = rangeText(uri.scheme);

    const bool has_host = rangePresent(uri.hostText);
    if (has_host) {
        std::string host = rangeText(uri.hostText);
        // IPv6 and future-format literals keep their text; only a registered name or IPv4 address
        // is decoded.
        if (!uri.hostData.ip6 && !uri.hostData.ipFuture.first) {
            host = percentDecode(host);
            if (host.find('\0') != std::string::npos) {
                return std::nullopt;  // would cut the name short in every C call
            }
        }
        parts.host = std::move(host);
    }
    std::string port = rangeText(uri.portText);  // digits only
    if (!port.empty()) {
        long value = 0;
        // Checking inside the loop stops at the first digit past 65535, so "65536" fails on its
        // last digit and a long run of digits never overflows `value`.
        for (char digit : port) {
            value = value * 10 + (digit - '0');
            if (value > 65535) {
                return std::nullopt;
            }
        }
        parts.port = static_cast<int>(value);
    }
    // The path is decoded after the segments are joined, so a "%2F" inside a segment comes out as
    // "/" like a separator.
    parts.path = percentDecode(rawPath(uri, has_host));
    if (rangePresent(uri.query)) {
        result.query = rangeText(uri.query);
        // The raw query is kept for URL::query; a query the library cannot split fails the whole
        // parse.
        parts.queryItems = splitQuery(*result.query);
        if (!parts.queryItems) {
            return std::nullopt;
        }
    }
    if (rangePresent(uri.fragment)) {
        parts.fragment = percentDecode(rangeText(uri.fragment));
    }
    return result;
}

bool validScheme(const std::string& scheme) {
    // A scheme must start with a letter and contain only letters, digits, "+", "-" and ".";
    // "1http" and "ht tp" both fail.
    if (scheme.empty() || !isalpha(static_cast<unsigned char>(scheme[0]))) {
        return false;
    }
    for (char c : scheme) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Encodes each segment and keeps the slashes between them. Example: "/a b/c" gives "", "/",
// "a%20b", "/", "c", so "/a%20b/c"; when no slash is left, substr with npos takes the rest.
std::string encodePath(const std::string& path) {
    std::string encoded;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        encoded += percentEncode(std::string_view(path).substr(start, slash - start));
        if (slash == std::string::npos) {
            return encoded;
        }
        encoded += '/';
        start = slash + 1;
    }
}

// Example: "::1" becomes "[::1]", "[::1]" is kept, and "my host" becomes "my%20host".
std::string encodeHost(const std::string& host) {
    if (host.find(':') == std::string::npos) {
        return percentEncode(host);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host;
    }
    return "[" + host + "]";  // checked as an IPv6 literal by the final parse
}

}  // namespace

std::string percentEncode(std::string_view text) {
    // The library's encoder and decoder stop at a NUL byte: code the pieces
    // between NULs, which encode as "%00".
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        return percentEncode(text.substr(0, nul)) + "%00" + percentEncode(text.substr(nul + 1));
    }
    // Each byte encodes to at most three ("%XX"), plus one for the terminator the library writes;
    // `end` points at that terminator.
    std::string encoded(text.size() * 3 + 1, '\0');
    const char* end = uriEscapeExA(text.data(), text.data() + text.size(), encoded.data(), URI_FALSE, URI_FALSE);
    encoded.resize(static_cast<size_t>(end - encoded.data()));
    return encoded;
}

std::string percentDecode(std::string_view text) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        return percentDecode(text.substr(0, nul)) + '\0' + percentDecode(text.substr(nul + 1));
    }
    std::string decoded(text);
    // Decoding only shrinks the text, so it works in place and the string is cut back to where the
    // library stopped.
    const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    decoded.resize(static_cast<size_t>(end - decoded.data()));
    return decoded;
}

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    std::optional<ParseResult> result = parseText(text);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result->parts);
}

std::optional<std::string> URLComponents::string() const {
    std::string text;
    // No scheme makes the text a relative reference.
    if (!scheme.empty()) {
        if (!validScheme(scheme)) {
            return std::nullopt;
        }
        text += scheme + ":";
    }
    if (host) {
        text += "//" + encodeHost(*host);
        if (port) {
            if (*port < 0 || *port > 65535) {
                return std::nullopt;
            }
            text += ":" + std::to_string(*port);
        }
        // With a host, a path not starting with "/" would run into it: host "h" and path "x" would
        // give "//hx".
        if (!path.empty() && path[0] != '/') {
            return std::nullopt;
        }
    } else if (port || path.rfind("//", 0) == 0) {
        return std::nullopt;
    }
    text += encodePath(path);
    if (queryItems) {
        text += '?';
        for (size_t i = 0; i < queryItems->size(); ++i) {
            const URLQueryItem& item = (*queryItems)[i];
            text += (i ? "&" : "") + percentEncode(item.name);
            if (item.value) {
                text += "=" + percentEncode(*item.value);
            }
        }
    }
    if (fragment) {
        text += "#" + percentEncode(*fragment);
    }
    // The final parse rejects what the checks above let through, such as a bracketed host that is
    // not a valid IPv6 literal.
    if (!ParsedUri(text).ok) {
        return std::nullopt;
    }
    return text;
}

std::optional<URL> URLComponents::url() const {
    std::optional<std::string> text = string();
    if (!text) {
        return std::nullopt;
    }
    return URL::parse(*text);
}

URL::URL(std::string text, URLComponents parts, std::optional<std::string> query)
    : text_(std::move(text)), parts_(std::move(parts)), query_(std::move(query)) {}

std::optional<URL> URL::parse(std::string_view text) {
    std::optional<ParseResult> result = parseText(text);
    if (!result) {
        return std::nullopt;
    }
    // The text is kept exactly as given, so operator== compares spellings: two texts that decode
    // to the same parts are different URLs.
    return URL(std::string(text), std::move(result->parts), std::move(result->query));
}

}  // namespace foundation
