/*
 * Turns the network options into a network in memory: bytes come from a file, standard input or
 * the option texts, are parsed by format, and are then refined by tables that name sites.
 * LoadGraph and LoadGraphFrom yield a Graph for callers that may do without reliabilities, while
 * LoadNamedNetwork and LoadNamedNetworkFrom yield a NamedNetwork and pass it through ChosenPart.
 * ChosenPart fixes the order: link table, largest part, sites, group table, group p. A NaN p on a
 * site or group means "not given yet", and a later step must fill it or refuse it. Bad input ends
 * in an AppError that names the option or the table line.
 */
#include "io/NetworkSource.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "io/NetworkFile.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// An absent option stays empty, so callers can tell "no p given" from a p of 0.
std::optional<double> OptionalProbability(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return ProbabilityOption(*text, "--p");
}

// Reads at most MaxInputBytes, in blocks, so that an endless source is refused early.
std::string ReadAll(std::istream& stream, const std::string& name)
{
    std::string content;
    // On the heap: the tool must run with a small stack too.
    std::vector<char> block(std::size_t{1} << 16);
    // The last block is usually short: read then fails although bytes arrived, and the gcount test
    // keeps that tail from being lost.
    while (stream.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           stream.gcount() > 0) {
        content.append(block.data(), static_cast<std::size_t>(stream.gcount()));
        // The test follows each append, so content can pass the limit by at most one block of
        // 65536 bytes before the refusal.
        if (content.size() > MaxInputBytes)
            throw AppError(name + " holds more than " + std::to_string(MaxInputBytes >> 20) +
                           " MiB, more than any network the tool can hold");
    }
    // End of input also sets the stream's fail state, so bad() is what tells a real read error
    // from a normal end.
    if (stream.bad())
        throw AppError("cannot read " + name);
    // A byte-order mark is not part of the first token.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF"))
        throw AppError(name + " is UTF-16 text: save it as UTF-8 (or ASCII)");
    return content;
}

// After this returns, either file or kao holds a value, which the callers rely on when they
// dereference one. A --fo without --kao counts as no network, while --kao without --fo passes.
void RequireOneSource(const NetworkSource& source)
{
    if (source.file && (source.kao || source.fo))
        throw AppError("give either --file or --kao and --fo, not both");
    if (!source.file && !source.kao)
        throw AppError("no network: give --kao and --fo, or --file");
}

// The path "-" selects the stream in; other paths are opened here. Either way the bytes go through
// ReadAll and its limits.
std::string FileContent(const std::string& path, std::istream& in)
{
    if (path == "-")
        return ReadAll(in, "standard input");
    // With an error code the directory test returns false instead of throwing on a missing path,
    // which then fails at the open below with the tool's own message.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw AppError(path + " is a directory");
    // Binary mode keeps the bytes as they are on every platform; a carriage return before a line's
    // end is removed later by Trimmed.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw AppError("cannot read " + path);
    return ReadAll(file, path);
}

// net with its sites named by their numbers from 1.
NamedNetwork Numbered(Network net, std::string title)
{
    NamedNetwork named;
    named.network = std::move(net);
    // Names run from 1 while indexes run from 0, so the site at index 2 is named "3". The bound is
    // inclusive to give each vertex one name.
    for (std::uint32_t x = 1; x <= named.network.vertexCount; ++x)
        named.names.push_back(std::to_string(x));
    named.title = std::move(title);
    return named;
}

// The MTBF and MTTR edge attributes that source names (both or neither).
std::optional<RepairAttributes> Repair(const NetworkSource& source)
{
    // One attribute without the other cannot give an availability, so a lone one is refused rather
    // than ignored.
    if (source.mtbfAttribute.has_value() != source.mttrAttribute.has_value())
        throw AppError("--mtbf-attribute and --mttr-attribute go together");
    if (!source.mtbfAttribute)
        return std::nullopt;
    return RepairAttributes{*source.mtbfAttribute, *source.mttrAttribute};
}

// The text form and edge lists have no attributes to read availabilities from.
void RefuseRepairAttributes(const NetworkSource& source)
{
    if (source.mtbfAttribute || source.mttrAttribute)
        throw AppError(
            "--mtbf-attribute and --mttr-attribute apply to GML, GraphML and Pajek "
            "files");
}

// g with the links that source's link table lists set (sites named by number), as a Graph.
Graph WithLinkTable(const NetworkSource& source, Graph g)
{
    // ApplyLinkTable finds sites by name, so the graph goes through a numbered NamedNetwork and
    // back: a row "1,3,0.9" sets the link between indexes 0 and 2. Without a table g is returned
    // as it came.
    if (!source.linksFile)
        return g;
    NamedNetwork named = Numbered(NetworkFromGraph(g), "network");
    ApplyLinkTable(*source.linksFile, named);
    return GraphOfNetwork(named.network);
}

// Gives the groups that --group-attribute named without a p (none in the groups table) the
// p of --group-p; refuses any left without one.
void ApplyGroupP(const NetworkSource& source, NamedNetwork& named)
{
    // Must run after ApplyGroupTable: a p from the table replaces the NaN first, and --group-p
    // then fills just the groups that are still NaN.
    if (source.groupP && !source.groupAttribute)
        throw AppError("--group-p gives the p of the groups that --group-attribute names");
    std::optional<double> p;
    // Parsed even when no group turns out to need it, so a malformed value is refused in any case.
    if (source.groupP)
        p = ProbabilityOption(*source.groupP, "--group-p");
    for (std::size_t g = 0; g < named.groups.size(); ++g) {
        Group& group = named.groups[g];
        if (!std::isnan(group.p))
            continue;
        if (!p)
            throw AppError("group '" + QuotedToken(named.groupNames[g]) + "' of attribute '" +
                           QuotedToken(source.groupAttribute.value_or("")) +
                           "' has no p: give --group-p, or list it in --groups");
        // p and q are stored side by side and must change together: --group-p 0.75 gives p 0.75
        // and q 0.25.
        group.p = *p;
        group.q = 1 - *p;
    }
}

// The part of the network that --component asks for, with the sites source gives.
NamedNetwork ChosenPart(const NetworkSource& source, NamedNetwork named)
{
    // Leaving the option out acts like "all"; other words are refused before any table is read.
    if (source.component && *source.component != "largest" && *source.component != "all")
        throw AppError("--component must be largest or all, not '" + *source.component + "'");
    // Applied to the whole network, before any cut, so that a row for a link outside the largest
    // part still finds its link instead of being refused as unmatched.
    if (source.linksFile)
        ApplyLinkTable(*source.linksFile, named);
    if (source.component == "largest")
        named = LargestPart(named);
    // Sites and groups are resolved after the cut because they store positions in the part that is
    // kept; a table or terminal naming a site outside that part is refused.
    ApplySites(source, named);
    if (source.groupsFile)
        ApplyGroupTable(*source.groupsFile, named);
    ApplyGroupP(source, named);
    return named;
}

// The result is a view into the caller's text and lives no longer than it. Text made of blanks
// alone gives an empty view, which callers use as the test for a blank line or field.
std::string_view Trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The sites by name.
std::map<std::string, std::uint32_t, std::less<>> SiteIndex(const NamedNetwork& named)
{
    // The transparent comparison lets a string_view be looked up without building a string for it.
    std::map<std::string, std::uint32_t, std::less<>> index;
    // emplace keeps the first entry, so if two sites had the same name, the lower index would be
    // found.
    for (std::uint32_t x = 0; x < named.names.size(); ++x)
        index.emplace(named.names[x], x);
    return index;
}

// The site that name names, for the option (or table line) `where`. A name that several
// sites share (the later ones numbered name#2, ...) is refused listing them, and a name
// that matches a site but for upper and lower case is refused suggesting it.
std::uint32_t SiteNamed(const NamedNetwork& named, std::string_view name, const std::string& where)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can have as plain char.
    const auto lower = [](std::string_view text) {
        std::string folded(text);
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return folded;
    };
    const std::string prefix = std::string(name) + "#";
    const std::string folded = lower(name);
    std::optional<std::uint32_t> exact;
    std::vector<std::string> namesakes;
    std::vector<std::string> caseSlips;
    // Each site falls into at most one class, tested in this order. For the name "Paris", a site
    // "Paris" is the exact match, "Paris#2" a namesake and "PARIS" a case slip; "Paris#" and
    // "Paris#b" are none of these, since digits must follow the prefix.
    for (std::uint32_t x = 0; x < named.names.size(); ++x) {
        const std::string& site = named.names[x];
        if (site == name) {
            exact = x;
            namesakes.push_back(site);
        } else if (site.starts_with(prefix) && site.size() > prefix.size() &&
                   std::all_of(site.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                               site.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            namesakes.push_back(site);
        } else if (caseSlips.size() < 5 && lower(site) == folded) {
            caseSlips.push_back(site);
        }
    }
    // Lists at most ten quoted names and counts the rest: twelve names give ten and "and 2 more".
    const auto listed = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t k = 0; k < names.size() && k < 10; ++k)
            text += std::string(k == 0 ? "" : ", ") + "'" + QuotedToken(names[k]) + "'";
        return names.size() > 10 ? text + " and " + std::to_string(names.size() - 10) + " more"
                                 : text;
    };
    // name#2 is a namesake only where reading numbered repeated names, not a name of its own.
    const bool numbered =
        std::any_of(named.notes.begin(), named.notes.end(),
                    [](const std::string& note) { return note.starts_with(RepeatedNamesNote); });
    // A numbered name passes this test: "Paris#2" looks for namesakes starting "Paris#2#", finds
    // just itself and is accepted.
    if (exact && namesakes.size() > 1 && numbered)
        throw AppError(where + ": '" + QuotedToken(name) + "' names " +
                       std::to_string(namesakes.size()) + " sites: say which, " +
                       listed(namesakes));
    if (exact)
        return *exact;
    std::string message = where + ": '" + QuotedToken(name) + "' is not a site of the network";
    if (!caseSlips.empty())
        message += "; did you mean " + listed(caseSlips) + "?";
    throw AppError(message);
}

// The site reliability in text, from a sites table line `where`.
double SiteReliability(std::string_view text, const std::string& where)
{
    // Starting from NaN lets one test below refuse both text that is no number and numbers out of
    // range. The test is written negated because comparisons with NaN are false; "value < 0 ||
    // value > 1" would let NaN through.
    double value = std::nan("");
    try {
        value = StrToFloat(std::string(text), '.');
    } catch (const ConversionError&) {
    }
    if (!(value >= 0 && value <= 1))
        throw AppError(where + ": '" + QuotedToken(std::string(text)) +
                       "' is not a reliability from 0 to 1");
    return value;
}

// The lines of a table file that hold data (not blank, not '#' comments), trimmed, with
// their numbers from 1. option names the table's option for the error on standard input.
std::vector<std::pair<std::size_t, std::string>> TableLines(const std::string& path,
                                                            const std::string& option)
{
    if (path == "-")
        throw AppError(option + " takes a file, not standard input");
    // FileContent needs a stream argument, but "-" has been refused above, so this empty one is
    // not read.
    std::istringstream none;
    const std::string content = FileContent(path, none);
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::size_t number = 0;
    // A last line without a line break still counts: end becomes the content's size, and start
    // then passes it and stops the loop.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string_view line = Trimmed(std::string_view(content).substr(start, end - start));
        start = end + 1;
        // Counted before blank and comment lines are dropped, so that error messages give the line
        // an editor shows. In "A 1", a blank line, "B 1", the second entry has number 3.
        ++number;
        // Each line is copied into a string here, since the view points into content, which is
        // gone on return.
        if (!line.empty() && line.front() != '#')
            lines.emplace_back(number, line);
    }
    return lines;
}

// Sets each site named in the table at path ("name p" lines, '#' comments).
void ReadSitesTable(const std::string& path, const NamedNetwork& named, std::vector<Site>& sites)
{
    // sites must already have one entry per name, as ApplySites arranges, because the index found
    // is used on it directly.
    const auto index = SiteIndex(named);
    for (const auto& [number, text] : TableLines(path, "--sites")) {
        const std::string_view line = text;
        const std::string where = path + " line " + std::to_string(number);
        // The last blank splits the line, so a name may contain spaces: "Den Haag 0.9" gives the
        // name "Den Haag" and the reliability 0.9. As the line is trimmed, neither side of the
        // split is empty.
        const std::size_t gap = line.find_last_of(" \t");
        if (gap == std::string_view::npos)
            throw AppError(where + ": a site's name and its reliability are needed");
        const std::string_view name = Trimmed(line.substr(0, gap));
        const auto found = index.find(name);
        if (found == index.end())
            throw AppError(where + ": '" + QuotedToken(std::string(name)) +
                           "' is not a site of the network");
        const double p = SiteReliability(line.substr(gap + 1), where);
        // The terminal flag is carried over, since the table sets reliabilities alone. When a site
        // is listed twice, the later row wins.
        sites[found->second] = Site{p, 1 - p, sites[found->second].terminal};
    }
}

}  // namespace

// Returns the pair p, q for one repairable part. Where names the table row in the error, so
// callers pass the file and line.
std::pair<double, double> Availability(const std::string& mtbf, const std::string& mttr,
                                       const std::string& where)
{
    double up = std::nan("");
    double down = std::nan("");
    try {
        up = StrToFloat(mtbf, '.');
        down = StrToFloat(mttr, '.');
    } catch (const ConversionError&) {
    }
    // The negated form also refuses NaN left by a failed conversion. One value may be 0, as with
    // MTBF 0 and MTTR 5, but both at 0 or an infinite one would leave the ratio of up time to
    // total time without a value.
    if (!(up >= 0 && down >= 0 && (up > 0 || down > 0) && std::isfinite(up) && std::isfinite(down)))
        throw AppError(where + ": MTBF '" + QuotedToken(mtbf) + "' and MTTR '" + QuotedToken(mttr) +
                       "' must be numbers, 0 or more, not both 0");
    return AvailabilityOf(up, down, where);
}

// Splits one line at commas outside quotes. The text "Den Haag, NL", 3 ,0.9 with its first field
// quoted gives three fields: Den Haag, NL then 3 then 0.9. An empty line gives one empty field, so
// the result has at least one entry, and a comma at the end adds an empty field.
std::vector<std::string> CsvFields(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;     // inside quotes
    bool wasQuoted = false;  // this field was quoted: its blanks are its own
    // The loop runs one step past the end, where an imagined comma closes the last field by the
    // same branch as the others.
    for (std::size_t k = 0; k <= line.size(); ++k) {
        const char c = k < line.size() ? line[k] : ',';
        if (quoted) {
            // A doubled quote inside quotes stands for one quote character; skipping the second
            // keeps it from closing the field.
            if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
                field += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else if (k == line.size()) {
                // Reaching the imagined comma while still inside quotes means the closing quote is
                // missing. This must be tested before the plain append, which would take that
                // comma as part of the field.
                throw AppError("a quote is not closed in '" + QuotedToken(line) + "'");
            } else {
                field += c;
            }
        } else if (c == ',') {
            // Unquoted fields lose the blanks around them, while a quoted field keeps those that
            // stood inside its quotes.
            fields.push_back(wasQuoted ? field : std::string(Trimmed(field)));
            field.clear();
            // A quote opens a quoted field only when nothing but blanks came before it, and those
            // blanks are dropped. In a field such as 5" pipe the quote is an ordinary character.
            wasQuoted = false;
        } else if (c == '"' && Trimmed(field).empty()) {
            field.clear();
            // Blanks between a closing quote and the next comma fall through the last branch and
            // are skipped; other characters there are appended to the field.
            quoted = wasQuoted = true;
        } else if (!(wasQuoted && (c == ' ' || c == '\t' || c == '\r'))) {
            field += c;
        }
    }
    return fields;
}

namespace {

// The CSV fields of a table's row; an unclosed quote is refused naming the row (where).
std::vector<std::string> RowFields(std::string_view text, const std::string& where)
{
    // CsvFields knows the line's text but not where it stands, so its error is thrown again with
    // the file and line in front.
    try {
        return CsvFields(text);
    } catch (const AppError& error) {
        throw AppError(where + ": " + error.what());
    }
}

}  // namespace

// Rows match links in either direction, and parallel links between the same two sites all take the
// row's values. Rows without a link are collected and refused together at the end, by which time
// the matching rows have already changed named, so a caller must not go on using it after the
// error.
void ApplyLinkTable(const std::string& path, NamedNetwork& named)
{
    const auto index = SiteIndex(named);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> byEnds;
    for (std::size_t k = 0; k < named.network.links.size(); ++k) {
        const Link& link = named.network.links[k];
        // Ordering the ends makes one key for both directions: links 5-2 and 2-5 are both filed
        // under (2, 5).
        byEnds[std::minmax(link.u, link.v)].push_back(k);
    }
    constexpr std::size_t Listed = 10;  // unmatched rows named in the error
    std::string unmatched;
    std::size_t unmatchedCount = 0;
    bool first = true;
    for (const auto& [number, text] : TableLines(path, "--links")) {
        const std::string where = path + " line " + std::to_string(number);
        const std::vector<std::string> fields = RowFields(text, where);
        // A header is recognised only in the first row that holds data, by its third field; the
        // same words further down are read as values and refused.
        const bool header =
            first && fields.size() >= 3 && (fields[2] == "p" || fields[2] == "mtbf");
        first = false;
        if (header)
            continue;
        // Four fields whose third is no number: more likely a name with a comma than an MTBF.
        const auto numeric = [](const std::string& text) {
            try {
                StrToFloat(text, '.');
                return true;
            } catch (const ConversionError&) {
                return false;
            }
        };
        if ((fields.size() != 3 && fields.size() != 4) ||
            (fields.size() == 4 && !numeric(fields[2])))
            throw AppError(where + ": a row is from,to,p or from,to,mtbf,mttr (" +
                           std::to_string(fields.size()) +
                           " fields here; quote a name that holds a comma: \"Den Haag, NL\")");
        // With three fields q is derived as 1 - p; with four, Availability gives p and q together
        // and both are stored as returned.
        const auto [p, q] = fields.size() == 3 ? std::pair{SiteReliability(fields[2], where),
                                                           1 - SiteReliability(fields[2], where)}
                                               : Availability(fields[2], fields[3], where);
        const auto a = index.find(fields[0]);
        const auto b = index.find(fields[1]);
        // An unknown site name and two known sites without a link between them end the same way,
        // as an unmatched row.
        const auto links = a != index.end() && b != index.end()
                               ? byEnds.find(std::minmax(a->second, b->second))
                               : byEnds.end();
        if (links == byEnds.end()) {
            // The count goes on past the tenth unmatched row although the text stops growing,
            // which gives the "and 2 more" for twelve of them.
            if (++unmatchedCount <= Listed)
                unmatched += std::string(unmatched.empty() ? "" : ", ") + "line " +
                             std::to_string(number) + " (" + QuotedToken(fields[0]) + "-" +
                             QuotedToken(fields[1]) + ")";
            continue;
        }
        for (std::size_t k : links->second) {
            named.network.links[k].p = p;
            named.network.links[k].q = q;
        }
    }
    if (unmatchedCount > Listed)
        unmatched += " and " + GroupedDigits(unmatchedCount - Listed) + " more";
    if (!unmatched.empty())
        throw AppError(path + ": no link between the sites of " + unmatched);
}

// Adds the table's members to named.groups, creating a group at its first row and extending it on
// later ones. Unlike the link table, the first bad row ends the reading. Sites and links are
// stored as indexes into the network, so the network must not be cut or reordered afterwards.
void ApplyGroupTable(const std::string& path, NamedNetwork& named)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> byEnds;
    for (std::uint32_t k = 0; k < named.network.links.size(); ++k) {
        const Link& link = named.network.links[k];
        byEnds[std::minmax(link.u, link.v)].push_back(k);
    }
    // Where each column stands; without a header, by the number of fields.
    struct Columns {
        // Each position is a field's place in the row, with the group's name fixed at 0. A count
        // of 0 means that no layout was recognised.
        std::optional<std::size_t> p, mtbf, mttr, from, to, site;
        std::size_t count = 0;
    };
    std::optional<Columns> header;
    // This index, members, named.groups and named.groupNames share positions: an entry added to
    // one must be added to all.
    std::map<std::string, std::size_t, std::less<>> index;
    // The flag is true for a link and false for a site, which keeps link 3 and site 3 apart within
    // one group.
    std::vector<std::set<std::pair<bool, std::uint32_t>>> members;
    // Groups named already (by a graph file's attribute) take the table's rows too.
    for (std::size_t g = 0; g < named.groups.size(); ++g) {
        index.emplace(named.groupNames[g], g);
        members.emplace_back();
        for (std::uint32_t x : named.groups[g].sites)
            members.back().insert({false, x});
        for (std::uint32_t e : named.groups[g].links)
            members.back().insert({true, e});
    }
    std::size_t repeated = 0;
    bool first = true;
    for (const auto& [number, text] : TableLines(path, "--groups")) {
        const std::string where = path + " line " + std::to_string(number);
        const std::vector<std::string> fields = RowFields(text, where);
        // A first row whose first field is "group" is taken as a header, so the columns may then
        // stand in any order after it.
        if (first && !fields.empty() && fields[0] == "group") {
            first = false;
            Columns c;
            c.count = fields.size();
            for (std::size_t k = 1; k < fields.size(); ++k) {
                std::optional<std::size_t>* slot = fields[k] == "p"      ? &c.p
                                                   : fields[k] == "mtbf" ? &c.mtbf
                                                   : fields[k] == "mttr" ? &c.mttr
                                                   : fields[k] == "from" ? &c.from
                                                   : fields[k] == "to"   ? &c.to
                                                   : fields[k] == "site" ? &c.site
                                                                         : nullptr;
                // A slot already filled means a column named twice, as in group,p,p,site, and is
                // refused like an unknown word.
                if (slot == nullptr || *slot)
                    throw AppError(where +
                                   ": a header names group, p (or mtbf and mttr), and "
                                   "from and to (or site), not '" +
                                   QuotedToken(fields[k]) + "'");
                *slot = k;
            }
            // Each comparison asks that one of two complete forms be present and not both: p or
            // mtbf with mttr, then from with to or site. A header with p, mtbf and mttr makes both
            // sides true and is refused.
            const bool reliability = c.p.has_value() != (c.mtbf.has_value() && c.mttr.has_value());
            const bool member = (c.from && c.to) != c.site.has_value();
            if (!reliability || !member)
                throw AppError(where +
                               ": a header names group, p (or mtbf and mttr), and "
                               "from and to (or site)");
            header = c;
            continue;
        }
        first = false;
        Columns c;
        // Without a header the number of fields picks the layout: 3 is group,p,site; 4 is
        // group,p,from,to; 5 is group,mtbf,mttr,from,to. So "cable,0.9,A,B" is a link with p 0.9,
        // while a site given by MTBF and MTTR also has 4 fields and needs a header.
        if (header) {
            c = *header;
        } else if (fields.size() == 3) {
            c = Columns{1, {}, {}, {}, {}, 2, 3};
        } else if (fields.size() == 4) {
            c = Columns{1, {}, {}, 2, 3, {}, 4};
        } else if (fields.size() == 5) {
            c = Columns{{}, 1, 2, 3, 4, {}, 5};
        }
        // The zero test catches rows of, say, 2 or 6 fields without a header, for which no layout
        // was set and no position may be read.
        if (fields.size() != c.count || c.count == 0)
            throw AppError(where +
                           ": a row is group,p,from,to for a link or group,p,site for a "
                           "site (" +
                           std::to_string(fields.size()) +
                           " fields here; quote a name that holds a comma)");
        const auto [p, q] = c.p ? std::pair{SiteReliability(fields[*c.p], where),
                                            1 - SiteReliability(fields[*c.p], where)}
                                : Availability(fields[*c.mtbf], fields[*c.mttr], where);
        const std::string& name = fields[0];
        if (name.empty())
            throw AppError(where + ": a group needs a name");
        // The current size is the position the new group gets from the push_back below, which
        // keeps index and groups in step.
        const auto [at, added] = index.try_emplace(name, named.groups.size());
        if (added) {
            named.groups.push_back(Group{p, q, {}, {}});
            named.groupNames.push_back(name);
            members.emplace_back();
        } else if (std::isnan(named.groups[at->second].p)) {
            named.groups[at->second].p = p;  // named by the attribute: the table gives its p
            named.groups[at->second].q = q;
        } else if (named.groups[at->second].p != p) {
            // The values are compared exactly, so 0.9 and 0.90 agree because they read as the same
            // number, while 0.9 and 0.91 in one group are refused.
            throw AppError(where + ": group '" + QuotedToken(name) + "' has p " +
                           FloatToStr(named.groups[at->second].p) + " on an earlier row, " +
                           FloatToStr(p) + " here");
        }
        // Taken only after the push_back above, which may move the groups in memory and leave an
        // earlier reference dangling.
        Group& group = named.groups[at->second];
        if (c.site) {
            const std::uint32_t x = SiteNamed(named, fields[*c.site], where);
            // A member listed again is counted for the note at the end and not added twice; it is
            // no error.
            if (members[at->second].insert({false, x}).second)
                group.sites.push_back(x);
            else
                ++repeated;
            continue;
        }
        const std::uint32_t a = SiteNamed(named, fields[*c.from], where);
        const std::uint32_t b = SiteNamed(named, fields[*c.to], where);
        const auto links = byEnds.find(std::minmax(a, b));
        if (links == byEnds.end())
            throw AppError(where + ": no link between '" + QuotedToken(fields[*c.from]) +
                           "' and '" + QuotedToken(fields[*c.to]) + "'");
        // The table cannot tell parallel links apart, so all links between the two sites join the
        // group, each checked for repetition on its own.
        for (std::uint32_t k : links->second) {
            if (members[at->second].insert({true, k}).second)
                group.links.push_back(k);
            else
                ++repeated;
        }
    }
    // An empty table, or one with a header alone, is refused here unless a graph file's attribute
    // had already named groups.
    if (named.groups.empty())
        throw AppError(path + ": no group: a row is group,p,from,to or group,p,site");
    if (repeated > 0)
        named.notes.push_back(path + ": " + GroupedDigits(repeated) + " member" +
                              (repeated == 1 ? "" : "s") +
                              " listed twice in a group, counted once");
}

// Reads possible new links between sites that exist already. byCost is set afresh and becomes true
// as soon as one row gives a cost, so rows with and without a cost may be mixed.
std::vector<NewLink> ReadCandidateTable(const std::string& path, const NamedNetwork& named,
                                        std::optional<double> defaultP, bool& byCost)
{
    byCost = false;
    std::vector<NewLink> candidates;
    bool first = true;
    for (const auto& [number, text] : TableLines(path, "--candidates")) {
        const std::string where = path + " line " + std::to_string(number);
        const std::vector<std::string> fields = RowFields(text, where);
        const bool header = first && fields.size() >= 2 && fields[0] == "from" && fields[1] == "to";
        first = false;
        if (header)
            continue;
        if (fields.size() < 2 || fields.size() > 4)
            throw AppError(where + ": a row is from,to[,p[,cost]] (" +
                           std::to_string(fields.size()) +
                           " fields here; quote a name that holds a comma: \"Den Haag, NL\")");
        NewLink link;
        link.u = SiteNamed(named, fields[0], where);
        link.v = SiteNamed(named, fields[1], where);
        // Compared by index after the names are resolved.
        if (link.u == link.v)
            throw AppError(where + ": a link joins two sites, not '" + QuotedToken(fields[0]) +
                           "' to itself");
        // The row's own p comes before the default. An empty third field counts as not given, so
        // "A,B,,5" takes defaultP and the cost 5.
        if (fields.size() >= 3 && !fields[2].empty())
            link.p = SiteReliability(fields[2], where);
        else if (defaultP)
            link.p = *defaultP;
        else
            throw AppError(where + ": no p for the new link: give it in the row or with --new-p");
        if (fields.size() == 4) {
            double cost = std::nan("");
            try {
                cost = StrToFloat(fields[3], '.');
            } catch (const ConversionError&) {
            }
            // NaN from a failed conversion, 0, negative and infinite costs all fail this test.
            if (!(cost > 0) || std::isinf(cost))
                throw AppError(where + ": '" + QuotedToken(fields[3]) +
                               "' is not a cost: give a number above 0");
            link.cost = cost;
            byCost = true;
        }
        candidates.push_back(link);
    }
    if (candidates.empty())
        throw AppError(path + ": no candidate links (rows of from,to[,p[,cost]])");
    return candidates;
}

// --group-p alone does not count as giving groups; ApplyGroupP refuses it without a group
// attribute.
bool GroupsGiven(const NetworkSource& source)
{
    return source.groupsFile || source.groupAttribute;
}

// Without any of these four options ApplySites returns at once and leaves the network's sites as
// they were read.
bool SitesGiven(const NetworkSource& source)
{
    return source.terminals || source.siteP || source.siteAttribute || source.sitesFile;
}

// Later sources override earlier ones: the node attribute, then --site-p, then the sites table.
// --terminals comes last and touches the terminal flags alone. Names are resolved against named as
// it stands, so any cut to the largest part must come before.
void ApplySites(const NetworkSource& source, NamedNetwork& named)
{
    if (!SitesGiven(source))
        return;
    const std::uint32_t n = named.network.vertexCount;
    std::vector<Site>& sites = named.network.sites;
    // After this there is one entry per vertex, which the loop below and ReadSitesTable index
    // without a further check.
    if (sites.size() != n)  // no node attribute read
        sites.assign(n, Site{});
    const std::optional<double> every =
        source.siteP ? std::optional(ProbabilityOption(*source.siteP, "--site-p")) : std::nullopt;
    for (std::uint32_t x = 0; x < n; ++x) {
        Site& site = sites[x];
        // NaN marks a site for which the attribute had no value. With --site-p 0.75 and an
        // attribute giving A 0.5 and B nothing, A keeps 0.5 and B gets p 0.75 and q 0.25.
        if (std::isnan(site.p)) {
            if (!every)
                throw AppError("site " + named.names[x] + " has no node attribute '" +
                               source.siteAttribute.value_or("") +
                               "': give --site-p for the sites without one");
            site = Site{*every, 1 - *every, true};
        } else if (every && !source.siteAttribute) {
            site = Site{*every, 1 - *every, true};
        }
    }
    if (source.sitesFile)
        ReadSitesTable(*source.sitesFile, named, sites);
    if (!source.terminals)
        return;
    // The list replaces the terminals instead of adding to them, so the flags set so far are
    // cleared first. Without --terminals this point is not reached and they stay.
    for (Site& site : sites)
        site.terminal = false;
    std::size_t given = 0;
    std::vector<std::string> list;
    try {
        // Read as a CSV line, so a name that holds a comma can be quoted here just as in the
        // tables.
        list = CsvFields(*source.terminals);
    } catch (const AppError& error) {
        throw AppError(std::string("--terminals: ") + error.what());
    }
    for (const std::string& name : list) {
        // Empty entries are skipped, so "A,,B," names two sites, and a list of commas alone ends
        // in the error below.
        if (name.empty())
            continue;
        sites[SiteNamed(named, name, "--terminals")].terminal = true;
        ++given;
    }
    if (given == 0)
        throw AppError("--terminals names no site");
}

// The point is passed as the decimal sign, so that "0.5" does not depend on the user's locale.
// Both ends of the range are accepted, and NaN is refused by the negated test.
double ProbabilityOption(const std::string& text, const std::string& option)
{
    double value = 0;
    try {
        value = StrToFloat(text, '.');
    } catch (const ConversionError&) {
        value = std::nan("");
    }
    if (!(value >= 0 && value <= 1))
        throw AppError(option + " must be a probability from 0 to 1, not '" + QuotedToken(text) +
                       "'");
    return value;
}

double RequirementOption(const std::string& text, const std::string& option)
{
    const double value = ProbabilityOption(text, option);
    // A requirement that reads as a subnormal or as 0 has lost its digits: compared with R,
    // it would answer for another requirement (1e-400 reads as 0, which every R reaches).
    const std::string_view mantissa = std::string_view(text).substr(0, text.find_first_of("eE"));
    // Digits before the exponent tell a lost value from a true zero: "1e-400" has a 1 there and is
    // refused, while "0", "0.000" and "0e5" have no digit above 0 and are accepted as 0.
    if (value < std::numeric_limits<double>::min() &&
        mantissa.find_first_of("123456789") != std::string_view::npos)
        throw AppError(option + " " + QuotedToken(text) + " lies below " +
                       FloatToStr(std::numeric_limits<double>::min()) +
                       ", the smallest requirement held in full; give 0 or a larger one");
    return value;
}

// Needs source.file to be set: a source with --kao passes the check below but has no file to read.
// The bytes are kept with their name and format, so that standard input, which can be read once,
// serves the later steps too.
SourceContent ReadSource(const NetworkSource& source, std::istream& in)
{
    RequireOneSource(source);
    SourceContent read;
    read.name = *source.file == "-" ? "standard input" : *source.file;
    read.bytes = FileContent(*source.file, in);
    // The format is settled from the path, the format option and the bytes together, hence after
    // the reading.
    read.format = FormatOf(*source.file, source.format, read.bytes);
    return read;
}

// When pRequired is false, links without a reliability get 0.5 and reliabilitiesGiven tells the
// caller not to rely on the values.
LoadedGraph LoadGraph(const NetworkSource& source, bool pRequired, std::istream& in)
{
    RequireOneSource(source);
    if (source.file)
        return LoadGraphFrom(source, ReadSource(source, in), pRequired);
    const std::optional<double> p = OptionalProbability(source.p);
    LoadedGraph loaded{{}, true};
    const std::string fo = source.fo.value_or("");
    // An empty FO list leaves nothing that needs a reliability, so --p is not asked for then.
    if (pRequired && !p && !fo.empty())
        throw AppError("--p is required with --fo");
    loaded.graph =
        WithLinkTable(source, ReadGraphTexts(*source.kao, fo, source.p.value_or("0.5"), '.'));
    // True as well for an empty FO list, where no placeholder can have been used.
    loaded.reliabilitiesGiven = p || fo.empty();
    return loaded;
}

// Works on bytes already read, so a caller that used ReadSource to look at the format can go on
// without reading again.
LoadedGraph LoadGraphFrom(const NetworkSource& source, const SourceContent& read, bool pRequired)
{
    const std::optional<double> p = OptionalProbability(source.p);
    LoadedGraph loaded{{}, true};
    if (read.format != FileFormat::Text) {
        // Reliabilities are needed only where asked: a placeholder keeps the others readable.
        const bool given = p || source.pAttribute || source.mtbfAttribute;
        if (!given && pRequired)
            throw AppError("no reliability: give --p or --p-attribute");
        // The 0.5 stands in only when no source of reliabilities was named. When an attribute was
        // named without --p, an empty p is passed on, so that the reader does not take the
        // placeholder for a value the user gave.
        NamedNetwork named =
            ReadGraphFile(read.bytes, read.format, read.name, given ? p : std::optional(0.5),
                          source.pAttribute, std::nullopt, Repair(source));
        // Must come before the conversion below, while the sites still have the names that the
        // table's rows use.
        if (source.linksFile)
            ApplyLinkTable(*source.linksFile, named);
        loaded.graph = FactoringGraph(named.network);
        loaded.reliabilitiesGiven = given;
        return loaded;
    }
    // An edge list may mix links with and without their own p, so the reader reports whether any
    // placeholder was used.
    RefuseRepairAttributes(source);
    bool placeholders = false;
    loaded.graph = WithLinkTable(source, ReadNetworkText(read.bytes, p, pRequired, &placeholders));
    loaded.reliabilitiesGiven = !placeholders;
    return loaded;
}

NamedNetwork LoadNamedNetwork(const NetworkSource& source, std::istream& in)
{
    if (source.file)
        return LoadNamedNetworkFrom(source, ReadSource(source, in));
    // These attributes exist in graph files alone; with --kao and --fo they are refused instead of
    // being silently ignored.
    if (source.pAttribute)
        throw AppError("--p-attribute needs a graph file (--file)");
    if (source.siteAttribute)
        throw AppError("--site-p-attribute needs a graph file (--file)");
    if (source.groupAttribute)
        throw AppError("--group-attribute needs a graph file (--file)");
    RequireOneSource(source);
    // The link table is applied once, by ChosenPart, to the named network.
    NetworkSource plain = source;
    plain.linksFile.reset();
    const Graph g = LoadGraph(plain, true, in).graph;
    // Checked before NetworkFromGraph, so that the conversion below starts from a well-formed
    // graph.
    const GraphFault fault = FindGraphFault(g);
    if (fault.kind != GraphFault::Kind::None)
        throw AppError("the network is not well formed: " + fault.reason);
    return ChosenPart(source, Numbered(NetworkFromGraph(g), "network"));
}

// Graph files bring their own site names, while the text form and edge lists are numbered from 1;
// after that both go through the same ChosenPart.
NamedNetwork LoadNamedNetworkFrom(const NetworkSource& source, const SourceContent& read)
{
    if (read.format != FileFormat::Text)
        return ChosenPart(
            source, ReadGraphFile(read.bytes, read.format, read.name, OptionalProbability(source.p),
                                  source.pAttribute, source.siteAttribute, Repair(source),
                                  source.groupAttribute));
    // From here on the content is text, and options that would have no effect on it are refused
    // one by one.
    if (source.pAttribute)
        throw AppError("--p-attribute applies to GML, GraphML and Pajek files");
    if (source.groupAttribute)
        throw AppError("--group-attribute applies to GML, GraphML and Pajek files");
    if (source.siteAttribute)
        throw AppError("--site-p-attribute applies to GML, GraphML and Pajek files");
    RefuseRepairAttributes(source);
    // The title is the file's name without folder and extension, so "data/grid.txt" gives "grid";
    // standard input has no name and gives "network".
    return ChosenPart(source, Numbered(ReadNetworkLinks(read.bytes, OptionalProbability(source.p)),
                                       *source.file == "-"
                                           ? "network"
                                           : std::filesystem::path(*source.file).stem().string()));
}
