/*
 * Turns network text into a Graph or a Network, draws either one as DOT text, and replaces regular
 * output files in one step. Both readers split the content into numbered lines, let IsTextForm
 * choose between a KAO/FO pair and an edge list, and take missing reliabilities from a
 * DefaultReliability. They differ in the edge lists they accept: ReadNetworkText wants no repeated
 * pair and vertices up to 65535, ReadNetworkLinks takes repeats. Vertices count from 1 in edge
 * lists and DOT output but from 0 inside a Network. Parsing works on views into the caller's
 * content, so that buffer must outlive the call.
 */
#include "io/NetworkFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

struct Line {
    std::size_t number;
    std::string_view text;  // without comment and surrounding blanks
};

// '\r' counts as a blank so that files with Windows line ends parse like others; Fields splits on
// spaces and tabs only and relies on it being gone from the line's end.
std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Every line with its number, comments cut off; blank lines kept, so that the text
// form's empty FO line stays in place.
std::vector<Line> SplitLines(std::string_view content)
{
    std::vector<Line> lines;
    std::size_t number = 1;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view text = content.substr(0, end);
        // Cutting comes before trimming, so "1 2  # link" becomes "1 2" and a line holding only a
        // comment becomes empty.
        if (const std::size_t hash = text.find('#'); hash != std::string_view::npos)
            text = text.substr(0, hash);
        lines.push_back({number++, Trim(text)});
        if (end == std::string_view::npos)
            break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

// Splits at runs of spaces and tabs, so no field is ever empty; blank text gives no fields.
std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

[[noreturn]] void LineError(std::size_t line, const std::string& what)
{
    throw AppError("line " + std::to_string(line) + ": " + what);
}

// How edges without a reliability of their own get one.
struct DefaultReliability {
    std::optional<double> p;
    // Only matters when p is absent: true turns a missing reliability into an error, false into
    // the placeholder.
    bool pRequired;
    bool placeholders = false;  // set once an edge got the placeholder 0.5

    // The given p comes first, then the error, then 0.5. Call it only for an edge that really
    // lacks a value, since the call itself may throw or set placeholders.
    double For(std::size_t line)
    {
        if (p)
            return *p;
        if (pRequired)
            LineError(line, "no reliability: give --p or \"u v p\"");
        placeholders = true;
        return 0.5;
    }
};

// Needs at least one line with text, which NonEmptyLines ensures; otherwise the search for the KAO
// line would run past the end. It parses the two lists but does not check that they fit together.
Graph ReadTextForm(const std::vector<Line>& lines, DefaultReliability& fallback)
{
    // The first line with data is KAO; the next line, blank or not, is FO.
    std::size_t first = 0;
    while (lines[first].text.empty())
        ++first;
    const Line& kaoLine = lines[first];
    // An empty or absent FO line is legal here and means a network without edges.
    const std::string_view foText = first + 1 < lines.size() ? lines[first + 1].text : "";
    for (std::size_t i = first + 2; i < lines.size(); ++i)
        if (!lines[i].text.empty())
            LineError(lines[i].number, "unexpected text after the KAO and FO lines");
    // Adds the line number to a conversion failure. LineError does not return, so the catch branch
    // needs no value.
    const auto parse = [](std::string_view text, std::size_t line) {
        try {
            return ParseIntList(text);
        } catch (const ConversionError& error) {
            LineError(line, error.what());
        }
    };
    Graph g;
    g.KAO = parse(kaoLine.text, kaoLine.number);
    g.FO = parse(foText, kaoLine.number + 1);
    // P runs parallel to FO, one entry per FO entry. With no entries, For is not called, so a
    // network without edges needs no --p.
    if (!g.FO.empty())
        g.P.assign(g.FO.size(), fallback.For(kaoLine.number + 1));
    return g;
}

// Ends as the file numbers them, from 1, with p already checked to lie in 0 to 1.
struct ListedEdge {
    std::uint32_t u, v;
    double p;
};

// The rules of one reader: the factoring engine's simple 16-bit graphs, or the exact
// engines' networks with repeated pairs and far more vertices.
struct EdgeListRules {
    std::int32_t maxVertex;
    bool repeatsAllowed;
};

// Sets n to the highest vertex number seen, not to the count of distinct vertices, so gaps in the
// numbering become sites without a link. Where repeats are allowed, such gaps are bounded: 3 links
// touch at most 6 sites, so a highest vertex of 100 leaves at least 94 unlinked, and that number
// is compared with MaxUnlinkedSites.
std::vector<ListedEdge> ReadEdgeList(const std::vector<Line>& lines, DefaultReliability& fallback,
                                     const EdgeListRules& rules, std::uint32_t& n)
{
    std::vector<ListedEdge> edges;
    // Maps each pair to the line that first listed it, for the error message; stays empty when
    // repeats are allowed.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> seen;
    n = 0;
    for (const Line& line : lines) {
        const auto fields = Fields(line.text);
        if (fields.empty())
            continue;
        if (fields.size() < 2 || fields.size() > 3)
            LineError(line.number, "expected \"u v\" or \"u v p\"");
        std::int32_t ends[2];
        for (int i = 0; i < 2; ++i) {
            try {
                ends[i] = StrToInt(fields[i]);
            } catch (const ConversionError& error) {
                LineError(line.number, error.what());
            }
            // Both bounds are checked while the number is still signed; a negative one cast to
            // unsigned would turn into a huge vertex.
            if (ends[i] < 1)
                LineError(line.number,
                          "vertex " + std::string(fields[i]) + ": vertices are numbered from 1");
            if (ends[i] > rules.maxVertex)
                LineError(line.number, "vertex " + std::string(fields[i]) +
                                           ": vertices are numbered up to " +
                                           std::to_string(rules.maxVertex));
        }
        const auto u = static_cast<std::uint32_t>(ends[0]);
        const auto v = static_cast<std::uint32_t>(ends[1]);
        if (u == v)
            LineError(line.number, "self-loop at vertex " + std::to_string(u));
        if (!rules.repeatsAllowed) {
            // The smaller end goes first, so "3 1" is caught as a repeat of "1 3".
            const auto key = std::minmax(u, v);
            if (const auto [it, added] = seen.emplace(key, line.number); !added)
                LineError(line.number, "edge " + std::to_string(u) + "-" + std::to_string(v) +
                                           " repeats line " + std::to_string(it->second));
        }
        double q = 0;
        if (fields.size() == 2) {
            q = fallback.For(line.number);
        } else {
            try {
                // The decimal separator is passed explicitly as '.'.
                q = StrToFloat(fields[2], '.');
            } catch (const ConversionError& error) {
                LineError(line.number, error.what());
            }
            // Written as a negated range test so that NaN, for which every comparison is false, is
            // refused too.
            if (!(q >= 0.0 && q <= 1.0))
                LineError(line.number,
                          "reliability " + std::string(fields[2]) + " lies outside 0 to 1");
        }
        edges.push_back({u, v, q});
        n = std::max({n, u, v});
    }
    if (edges.empty())
        throw AppError("the network has no edge");
    // Numbers far beyond what the links use are sites without a link: R = 0, and millions of
    // them cost seconds and memory for nothing. A few gaps are kept (and reported as parts).
    if (rules.repeatsAllowed && n > 2 * edges.size() + MaxUnlinkedSites)
        throw AppError("vertex " + std::to_string(n) + " is the highest of only " +
                       std::to_string(edges.size()) + " links: at least " +
                       std::to_string(n - 2 * edges.size()) +
                       " sites would have no link (R = 0); number the sites from 1 without "
                       "large gaps");
    return edges;
}

// The edges listed (vertices from 1) as a network of n vertices numbered from 0.
Network NetworkOfEdges(const std::vector<ListedEdge>& edges, std::uint32_t n)
{
    Network net;
    net.vertexCount = n;
    net.links.reserve(edges.size());
    for (const ListedEdge& e : edges)
        net.links.push_back(MakeLink(e.u - 1, e.v - 1, e.p));
    return net;
}

// Keeps the blank lines in the result and only refuses content in which every line is blank, so
// callers can count on one line with text.
std::vector<Line> NonEmptyLines(std::string_view content)
{
    std::vector<Line> lines = SplitLines(content);
    if (std::all_of(lines.begin(), lines.end(), [](const Line& l) { return l.text.empty(); }))
        throw AppError("the network is empty");
    return lines;
}

}  // namespace

// The first line with text decides. "0,1,2" is one field, and "0, 1, 2" has a comma in its first
// field: both are the text form. "1 2 0.9" is an edge list. Content without any text gives false.
bool IsTextForm(std::string_view content)
{
    // An edge list line has two or three fields and no comma in its two vertex numbers.
    for (const Line& line : SplitLines(content)) {
        if (line.text.empty())
            continue;
        const auto fields = Fields(line.text);
        if (fields.size() == 1)
            return true;
        return fields[0].find(',') != std::string_view::npos ||
               fields[1].find(',') != std::string_view::npos;
    }
    return false;
}

// When placeholders is given, it is written as true or false on success and left alone when an
// AppError is thrown.
Graph ReadNetworkText(std::string_view content, std::optional<double> p, bool pRequired,
                      bool* placeholders)
{
    const std::vector<Line> lines = NonEmptyLines(content);
    DefaultReliability fallback{p, pRequired};
    Graph g;
    if (IsTextForm(content)) {
        g = ReadTextForm(lines, fallback);
    } else {
        std::uint32_t n = 0;
        // 65535 is the largest 16-bit vertex number; false makes a repeated pair an error.
        const auto edges = ReadEdgeList(lines, fallback, {65535, false}, n);
        g = GraphOfNetwork(NetworkOfEdges(edges, n));
    }
    if (placeholders != nullptr)
        *placeholders = fallback.placeholders;
    return g;
}

Network ReadNetworkLinks(std::string_view content, std::optional<double> p, bool pRequired,
                         bool* placeholders)
{
    const std::vector<Line> lines = NonEmptyLines(content);
    DefaultReliability fallback{p, pRequired};
    if (IsTextForm(content)) {
        const Graph g = ReadTextForm(lines, fallback);
        // ReadTextForm has only parsed the lists, so their consistency is checked before the
        // conversion to a Network.
        const GraphFault fault = FindGraphFault(g);
        if (fault.kind != GraphFault::Kind::None)
            throw AppError("the network is not well formed: " + fault.reason);
        return NetworkFromGraph(g);
    }
    std::uint32_t n = 0;
    const auto edges = ReadEdgeList(lines, fallback, {MaxListedVertex, true}, n);
    if (placeholders != nullptr)
        *placeholders = fallback.placeholders;
    return NetworkOfEdges(edges, n);
}

// Vertex x owns the FO entries from KAO[x - 1] up to, but not including, KAO[x]. An edge stands in
// the lists of both its ends.
std::string ToDot(const Graph& g, bool withLabels)
{
    std::ostringstream dot;
    dot << "graph network {\n";
    const std::size_t n = VertexCount(g);
    for (std::size_t x = 1; x <= n; ++x) {
        // An empty range means no edge would mention x, so it gets a line of its own to appear in
        // the drawing.
        if (g.KAO[x] == g.KAO[x - 1])
            dot << "  " << x << ";\n";
        for (std::size_t k = g.KAO[x - 1]; k < g.KAO[x]; ++k) {
            // Prints an edge only from its smaller end. With KAO 0,1,2 and FO 2,1, vertex 1 prints
            // "1 -- 2" and vertex 2 skips its entry 1.
            if (g.FO[k] < x)
                continue;
            dot << "  " << x << " -- " << g.FO[k];
            if (withLabels)
                dot << " [label=\"" << FloatToStr(g.P[k]) << "\"]";
            dot << ";\n";
        }
    }
    dot << "}\n";
    return dot.str();
}

// Each link is stored once, so parallel links are drawn as separate lines. Sites without a link
// come first, found by marking both ends of every link.
std::string ToDot(const Network& net, bool withLabels)
{
    std::ostringstream dot;
    dot << "graph network {\n";
    std::vector<bool> linked(net.vertexCount, false);
    for (const Link& link : net.links)
        linked[link.u] = linked[link.v] = true;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x)
        if (!linked[x])
            dot << "  " << x + 1 << ";\n";
    for (const Link& link : net.links) {
        dot << "  " << link.u + 1 << " -- " << link.v + 1;
        if (withLabels)
            dot << " [label=\"" << FloatToStr(link.p) << "\"]";
        dot << ";\n";
    }
    dot << "}\n";
    return dot.str();
}

namespace {

// path with every symbolic link along its last component followed: a report written "through"
// a link replaces the file the link points to, and the link stays.
std::filesystem::path LinkTarget(std::filesystem::path path)
{
    // The limit ends a cycle such as a -> b -> a, which would otherwise loop forever.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        // A path that does not exist is not a symlink either, so a new file's path comes back
        // unchanged.
        if (!std::filesystem::is_symlink(path, error))
            return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            return path;
        // A relative target counts from the link's own folder, not the working directory: /a/link
        // pointing to b/f gives /a/b/f.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throw AppError("cannot write " + path.string() + ": too many symbolic links");
}

// Writes all of bytes to the open descriptor; false on a failure (a full disk).
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. A signal's
        // interruption is retried, while a result of 0 counts as failure so that the loop cannot
        // spin.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void WriteWholeFile(const std::string& path, std::string_view bytes)
{
    const std::filesystem::path target = LinkTarget(path);
    std::error_code error;
    // A missing target gives a status for which exists is false, so it takes the path through the
    // temporary file.
    const auto status = std::filesystem::status(target, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A device or a pipe (/dev/stdout, /dev/full): written in place, nothing to replace.
        std::ofstream file(target, std::ios::binary);
        if (file)
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings a late write error to light; the stream's destructor would swallow
        // it.
        if (!file || !file.flush())
            throw AppError("cannot write " + path);
        return;
    }
    // A temporary file beside the target, renamed over it once complete: a failed write
    // leaves the target as it was, never truncated.
    const std::filesystem::path parent =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // The temporary file must lie in the target's folder, because rename cannot move a file across
    // file systems.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string temporary = (parent / name).string();
    // mkstemp replaces the X's in the string itself, so temporary holds the real name afterwards.
    // It creates the file readable by its owner only, which is why the mode is set below.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw AppError("cannot write " + path);
    // The mode a new file would get, or the one the replaced file had.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask can only be read by setting it, hence the pair of calls above. A mask of 022 gives a
    // new file mode 0644.
    mode_t mode = 0666 & ~mask;
    if (struct stat old{}; ::stat(target.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    // fsync comes before the rename, so that the target's name does not come to stand for data
    // that has not reached the disk.
    const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Closes on failure as well, so the descriptor does not leak. The rename runs only if writing
    // and closing both succeeded; otherwise the temporary file is removed.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw AppError("cannot write " + path);
    }
}
