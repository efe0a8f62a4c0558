// Hostile and careless input through the real command line: every case must end with a
// clear message or a sound result, never a hang, an abort or a value outside 0 to 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/CliRun.h"

namespace {

// Runs the real program on networks and options that are malformed, extreme or starved of
// resources, and checks how it ends. A test writes its network with File, or hands it over inline
// or on standard input, starts the command with Run and reads the Outcome: status 0 for a result,
// 2 for a refusal and 3 for a run stopped early, results in out and messages in err. Run can also
// take a shell prefix, which sets limits, traps or environment variables for that one command.
// Most networks are small enough to check by hand, and the larger ones keep the program busy or
// push its arithmetic to the edge of double precision.
const std::string Triangle = "1 2\n2 3\n3 1\n";
// The same triangle without a file: the first list holds offsets into the second, so vertex 1 owns
// entries 0 and 1 (neighbours 2 and 3), vertex 2 the next two (1 and 3) and vertex 3 the last two
// (1 and 2). Every link therefore appears twice, once from each end.
const std::string TriangleLists = "--kao 0,2,4,6 --fo 2,3,1,3,1,2";

// The dodecahedron as an edge list.
std::string DodecahedronEdges()
{
    // Vertices 1 to 5 form the outer ring, 6 to 15 a ring of ten and 16 to 20 the inner ring,
    // joined by two sets of five spokes: 5 + 5 + 10 + 5 + 5 = 30 links, three at every vertex. The
    // tests below rely on that degree of 3 and on the 20 vertices.
    const int edges[30][2] = {{1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 1},   {1, 6},
                              {2, 7},   {3, 8},   {4, 9},   {5, 10},  {6, 11},  {11, 7},
                              {7, 12},  {12, 8},  {8, 13},  {13, 9},  {9, 14},  {14, 10},
                              {10, 15}, {15, 6},  {11, 16}, {12, 17}, {13, 18}, {14, 19},
                              {15, 20}, {16, 17}, {17, 18}, {18, 19}, {19, 20}, {20, 16}};
    std::string text;
    for (const auto& e : edges)
        text += std::to_string(e[0]) + " " + std::to_string(e[1]) + "\n";
    return text;
}

// Goes through the commands and options that take a probability, because a range check in one of
// them proves nothing about the others.
TEST_F(Cli, RefusesEveryProbabilityOutsideZeroToOne)
{
    const std::string tri = File("tri.txt", Triangle);
    const std::string gml = File("tri.gml",
                                 "graph [ node [ id 1 ] node [ id 2 ] edge [ source 1 "
                                 "target 2 ] ]\n");
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The first case pins the whole message with the rejected value, the others only its start.
    // NaN needs its own case: it compares false with both bounds, so a check written as p < 0 || p
    // > 1 would let it through. The list form and the GML file bring the same option in with other
    // kinds of input.
    const std::vector<Case> cases = {
        {"reliability --file " + tri + " --p 99.9",
         "--p must be a probability from 0 to 1, not '99.9'"},
        {"reliability --file " + tri + " --p 1.5", "--p must be a probability"},
        {"reliability --file " + tri + " --p -0.5", "--p must be a probability"},
        {"reliability --file " + tri + " --p nan", "--p must be a probability"},
        {"reliability " + TriangleLists + " --p 1.5", "--p must be a probability"},
        {"reliability --file " + gml + " --p 2", "--p must be a probability"},
        {"importance --file " + tri + " --p 1.5", "--p must be a probability"},
        {"estimate --file " + tri + " --p 1.5", "--p must be a probability"},
        {"decide --file " + tri + " --p 0.9 --requirement 1.5",
         "--requirement must be a probability"},
        {"decide --engine auto --file " + tri + " --p 0.9 --requirement -1", "--requirement must"},
        {"decide --engine estimate --file " + tri + " --p 0.9 --requirement 2",
         "--requirement must"},
        {"curve --file " + tri + " --requirement 7", "--requirement must be a probability"},
        {"threshold --file " + tri + " --requirement 1.01", "--requirement must be a probability"},
        {"curve --file " + tri + " --from -1", "--from must be a probability"},
        {"curve --file " + tri + " --to 1.5", "--to must be a probability"},
        {"estimate --file " + tri + " --p 0.9 --confidence 1.5",
         "--confidence must be a probability"},
        {"estimate --file " + tri + " --p 0.9 --relative-error 5", "--relative-error must be"},
    };
    for (const Case& c : cases) {
        const Outcome o = Run(c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments << "\n" << o.out;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << "\n" << o.err;
        // A refused run prints nothing on standard output, so a script that reads only that stream
        // cannot take a value from it.
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

TEST_F(Cli, SamplesLinksWhoseFailureRoundsToCertainty)
{
    // q = 1 - 1e-17 rounds to 1: the repair rate is still 1e-17, and the network is apart.
    const std::string dodeca = File("dodeca.edges", DodecahedronEdges());
    // A spanning tree of 20 vertices needs 19 working links, so R is of the order of 1e-17 to the
    // 19th power times the number of trees, and 1 - R is 1 in double precision. The comparison
    // with 1.0 below can therefore be exact.
    const Outcome counted =
        Run("estimate --file " + dodeca + " --p 1e-17 --sample-all --samples 2560 --json");
    // Stops the test here on failure, since json::parse throws on output that is not JSON.
    ASSERT_EQ(counted.status, 0) << counted.err;
    const auto json = nlohmann::json::parse(counted.out);
    EXPECT_EQ(json["unreliability"], 1.0);
    EXPECT_EQ(json["samples"], 2560);
    // Without a sample count the time limit has to end the run, which shows that sampling still
    // looks at the clock when every failure probability rounds to 1.
    const Outcome timed = Run("estimate --file " + dodeca + " --p 1e-17 --sample-all --timeout 1");
    EXPECT_EQ(timed.status, 3) << timed.err;
    EXPECT_NE(timed.out.find("interrupted: yes"), std::string::npos) << timed.out;
}

TEST_F(Cli, CapsTheThreadsAtFourACore)
{
    const std::string dodeca = File("dodeca.edges", DodecahedronEdges());
    // The braces hold const char*, and the loop variable turns each into a std::string; with auto
    // the + below would add two pointers and not compile.
    for (const std::string command : {"reliability --p 0.9", "curve --points 3",
                                      "estimate --p 0.9 --samples 2560 --sample-all"}) {
        const Outcome o = Run(command + " --file " + dodeca + " --threads 100000");
        // Too many threads is not an error: the command still succeeds and only adds a note.
        EXPECT_EQ(o.status, 0) << command << "\n" << o.err;
        EXPECT_NE(o.err.find("--threads 100000 is more than"), std::string::npos) << o.err;
    }
    // In JSON the note is among the notes, not on standard error.
    const Outcome json = Run("reliability -p 0.9 -j --threads 100000 " + dodeca);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err.find("--threads"), std::string::npos) << json.err;
    // The copy is needed: a reference would point into the parsed document, a temporary that is
    // gone at the end of this line.
    const auto notes = nlohmann::json::parse(json.out)["notes"];
    // Must stop the test when the array is empty, because notes[0] on a const array does no range
    // check.
    ASSERT_FALSE(notes.empty()) << json.out;
    EXPECT_NE(notes[0].get<std::string>().find("--threads 100000 is more than"), std::string::npos);
}

TEST_F(Cli, DrawsPlotsOffScreenWhateverThePlatformAsked)
{
    const std::string tri = File("tri.txt", Triangle);
    // With both display variables unset, xcb and wayland have no server to connect to, so a plot
    // appears only if the program overrides the requested platform. The quoted pair reaches the
    // shell as an empty value.
    for (const std::string platform : {"xcb", "wayland", "''"}) {
        // File serves here to obtain a path in the test's folder. The empty file is removed at
        // once, so what is measured below was written by this run and not left by the previous
        // platform.
        const std::string plot = File("plot.svg", "");
        std::filesystem::remove(plot);
        const Outcome o =
            Run("curve --file " + tri + " --points 3 --plot " + plot, "", nullptr,
                "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=" + platform + " ");
        EXPECT_EQ(o.status, 0) << platform << ": " << o.err;
        // file_size throws if the plot is missing, which also fails the test; the size bound rules
        // out an empty or truncated file.
        EXPECT_GT(std::filesystem::file_size(plot), 1000u) << platform;
    }
}

TEST_F(Cli, LeavesNoPartialPlotWhenTheDiskIsFull)
{
    // A file size limit of 10 KiB stands in for a full disk; the signal it raises is ignored
    // so that the write fails instead.
    const std::string tri = File("tri.txt", Triangle);
    for (const std::string name : {"plot.svg", "plot.png"}) {
        const std::string plot = File(name, "");
        std::filesystem::remove(plot);
        // The limit counts blocks of 512 bytes, so 20 of them make the 10 KiB. An ignored signal
        // stays ignored in the program the shell starts, so the write returns an error instead of
        // killing the process. The 41 points must make both formats outgrow the limit, or nothing
        // would fail.
        const Outcome o = Run("curve --file " + tri + " --points 41 --plot " + plot, "", nullptr,
                              "trap '' XFSZ; ulimit -f 20; ");
        EXPECT_EQ(o.status, 2) << name << ": " << o.err;
        EXPECT_NE(o.err.find("cannot write " + plot), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(plot)) << name;
    }
}

TEST_F(Cli, RunsOnASmallStack)
{
    const std::string tri = File("tri.txt", Triangle);
    // The limit is in KiB, so deep recursion or large local arrays on the main thread would crash
    // this run even on three links.
    const Outcome o = Run("reliability --file " + tri + " --p 0.9", "", nullptr, "ulimit -s 64; ");
    EXPECT_EQ(o.status, 0) << o.err;
    // All three links work with 0.9^3 = 0.729 and exactly two with 3 * 0.81 * 0.1 = 0.243; the
    // triangle is connected in both cases, so R = 0.972.
    EXPECT_NEAR(Field(o.out, "reliability"), 0.972, 1e-15);
}

TEST_F(Cli, ChecksTheTypeOfTheReliabilityAttribute)
{
    // Only the last value is bad, so the message has to single out that link. The edge runs from 3
    // to 1, yet the message expected below names it A-C.
    const std::string gml = File("rel.gml", R"(graph [
  node [ id 1 label "A" ] node [ id 2 label "B" ] node [ id 3 label "C" ]
  edge [ source 1 target 2 rel "0.9" ]
  edge [ source 2 target 3 rel "0.9" ]
  edge [ source 3 target 1 rel "BAD" ]
])");
    const std::string numbers = File("ok.gml", R"(graph [
  node [ id 1 label "A" ] node [ id 2 label "B" ] node [ id 3 label "C" ]
  edge [ source 1 target 2 rel "0.9" ]
  edge [ source 2 target 3 rel "0.9" ]
  edge [ source 3 target 1 rel 0.9 ]
])");
    const std::string boolean = File("up.graphml", R"(<?xml version="1.0"?>
<graphml xmlns="http://graphml.graphdrawing.org/xmlns">
<key id="r" for="edge" attr.name="up" attr.type="boolean"/>
<graph edgedefault="undirected">
<node id="a"/><node id="b"/>
<edge source="a" target="b"><data key="r">true</data></edge>
</graph></graphml>
)");
    // Strings that read as numbers are taken.
    const Outcome ok = Run("reliability --file " + numbers + " --p-attribute rel");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NEAR(Field(ok.out, "reliability"), 0.972, 1e-15);
    // Commands that draw the network, list cuts or propose links read the same attribute, so they
    // must refuse it in the same words.
    for (const std::string command : {"reliability", "importance", "dot", "cuts", "augment"}) {
        const Outcome text = Run(command + " --file " + gml + " --p-attribute rel");
        EXPECT_EQ(text.status, 2) << command << text.out;
        EXPECT_NE(text.err.find("link A-C: edge attribute 'rel' holds 'BAD', not a number"),
                  std::string::npos)
            << text.err;
        // A boolean true could pass for the number 1, a link that never fails, so the attribute's
        // type is refused and no value is quoted.
        const Outcome flag = Run(command + " --file " + boolean + " --p-attribute up");
        EXPECT_EQ(flag.status, 2) << command << flag.out;
        EXPECT_NE(flag.err.find("link a-b: edge attribute 'up' is not a number"), std::string::npos)
            << flag.err;
    }
}

TEST_F(Cli, NeverShowsAProbabilityAboveOne)
{
    const std::string k8 = File("k8.edges", CompleteEdges(8));
    // K8 fails mostly by losing one vertex, that is its 7 links: 1 - R is about 8 * 0.00564^7, or
    // 1.5e-15. That is only some 13 steps of double precision below 1, so rounding in a long sum
    // can carry R past it.
    const Outcome one = Run("reliability --file " + k8 + " --p 0.9943571785892946 --json");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_LE(nlohmann::json::parse(one.out)["reliability"].get<double>(), 1.0);
    const Outcome curve = Run("curve --file " + k8 + " --from 0.99 --to 1 --points 400 --json");
    ASSERT_EQ(curve.status, 0) << curve.err;
    const auto points = nlohmann::json::parse(curve.out)["points"];
    ASSERT_EQ(points.size(), 400u);
    // An R that overshoots 1 would also show as a negative 1 - R, so both ends are checked at
    // every point.
    for (const auto& point : points) {
        EXPECT_LE(point["reliability"].get<double>(), 1.0) << point;
        EXPECT_GE(point["unreliability"].get<double>(), 0.0) << point;
    }
    const Outcome threshold = Run("threshold --file " + k8 + " --requirement 0.9999999999 --json");
    ASSERT_EQ(threshold.status, 0) << threshold.err;
    EXPECT_LE(nlohmann::json::parse(threshold.out)["reliability"].get<double>(), 1.0);
}

TEST_F(Cli, TheFactoringVouchesOnlyForWhatItsRoundingAllows)
{
    // K8 at 0.999: 1 - R = 8.000000000000028e-21, far below the factoring's rounding.
    const std::string k8 = File("k8.edges", CompleteEdges(8));
    // Eight vertices can each lose their 7 links, 8 * 0.001^7 = 8e-21, and 28 pairs their 12 outer
    // links, 28 * 0.001^12 = 2.8e-35, which gives the value above. Doubles just below 1 are
    // 1.1e-16 apart, so R itself rounds to 1.
    const Outcome o = Run("reliability --engine factoring --file " + k8 + " --p 0.999 --json");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(o.out);
    EXPECT_FALSE(json["exact"].get<bool>());
    // The interval may be wide but has to contain the true value; a low end above it or a high end
    // below it would be a false claim.
    EXPECT_LE(json["unreliability_low"].get<double>(), 8.000000000000028e-21);
    EXPECT_GE(json["unreliability_high"].get<double>(), 8.000000000000028e-21);
    EXPECT_LE(json["lower"].get<double>(), 1.0);
    // Far from 1 it is exact as before.
    const Outcome far = Run("reliability --engine factoring --file " + k8 + " --p 0.5 --json");
    EXPECT_TRUE(nlohmann::json::parse(far.out)["exact"].get<bool>());
    // A requirement within its rounding of 1 is not for the factoring to decide.
    const std::string dodeca = File("dodeca.edges", DodecahedronEdges());
    // One vertex losing its 3 links dominates: 1 - R is about 20 * (1e-7)^3 = 2e-20, far less than
    // the 1e-15 the requirement allows. The answer is clear, but not from a value of R rounded
    // near 1.
    const Outcome decide =
        Run("decide --file " + dodeca + " --p 0.9999999 --requirement 0.999999999999999");
    EXPECT_EQ(decide.status, 2);
    EXPECT_NE(decide.err.find("within the factoring's rounding error of 1"), std::string::npos)
        << decide.err;
    // The refusal also names the option that can answer, and the next run follows that advice.
    EXPECT_NE(decide.err.find("--engine auto"), std::string::npos);
    const Outcome exact = Run("decide --engine auto --file " + dodeca +
                              " --p 0.9999999 --requirement 0.999999999999999");
    EXPECT_EQ(exact.status, 0) << exact.out << exact.err;
}

TEST_F(Cli, TermStopsLikeCtrlC)
{
    const std::string grid = File("grid.edges", GridEdgeList(13));
    // The grid has to be large enough for the run to be still going when the signal arrives; a
    // finished run would return 0.
    const Outcome o =
        Run("reliability --engine frontier --file " + grid + " --p 0.9", "", "1", "", "TERM");
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.out.find("interrupted: yes"), std::string::npos) << o.out;
    // Work done before the signal is kept as bounds on R, not shown as a single value.
    EXPECT_NE(o.out.find("reliability: between"), std::string::npos) << o.out;
}

TEST_F(Cli, CleansSiteNamesIntoUtf8Text)
{
    // A Latin-1 name and a name with a tab: JSON stays valid and tables keep their columns.
    const std::string gml = File("names.gml",
                                 "graph [\n node [ id 1 label \"Z\xFCrich\" ]\n"
                                 " node [ id 2 label \"Tab\there\" ]\n"
                                 " edge [ source 1 target 2 ]\n]\n");
    const Outcome json = Run("importance --file " + gml + " --p 0.9 --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    // The byte FC is ü in Latin-1 but invalid in UTF-8; EF BF BD is the replacement character
    // U+FFFD that takes its place. The parser rejects invalid UTF-8, so the raw byte would already
    // have failed above.
    EXPECT_EQ(parsed["edges"][0]["from"], "Z\xEF\xBF\xBDrich");
    EXPECT_EQ(parsed["edges"][0]["to"], "Tab here");
    EXPECT_NE(parsed["notes"][0].get<std::string>().find("not UTF-8"), std::string::npos);
    const Outcome text = Run("importance --file " + gml + " --p 0.9");
    // Columns are separated by tabs, so a tab kept inside the name would shift every later column
    // of the row.
    EXPECT_NE(text.out.find("Z\xEF\xBF\xBDrich\tTab here\t1\t"), std::string::npos) << text.out;
}

TEST_F(Cli, RefusesWhatTheReadersWouldChangeSilently)
{
    const std::string head =
        "<?xml version=\"1.0\"?>\n<graphml "
        "xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n";
    struct Case {
        std::string name;
        std::string content;
        std::string message;
    };
    // Dropping the hyperedge would leave c without a link and give R = 0 without a word. The
    // UTF-16 text contains zero bytes, so its length of 8 is given explicitly; a plain literal
    // would end at the first of them. Its pieces are split because \xFE followed by 1 would read
    // as one longer escape, and \0 followed by 2 as another character.
    const std::vector<Case> cases = {
        {"hyper.graphml",
         head + "<graph edgedefault=\"undirected\"><node id=\"a\"/><node id=\"b\"/>"
                "<node id=\"c\"/><edge source=\"a\" target=\"b\"/><hyperedge><endpoint "
                "node=\"a\"/><endpoint node=\"b\"/><endpoint node=\"c\"/></hyperedge>"
                "</graph></graphml>\n",
         "hyperedges are not links between two sites"},
        {"twice.graphml",
         head + "<graph edgedefault=\"undirected\"><node id=\"a\"/><node id=\"b\"/>"
                "<node id=\"a\"/><edge source=\"a\" target=\"b\"/></graph></graphml>\n",
         "node id 'a' is declared twice"},
        {"undeclared.graphml",
         head + "<graph edgedefault=\"undirected\"><node id=\"a\"/><node id=\"b\"/>"
                "<edge source=\"a\" target=\"z\"/></graph></graphml>\n",
         "an edge names node 'z', which is not declared"},
        {"huge.net", "*Vertices 72222860\n", "*Vertices 72222860 declares more sites"},
        {"wide.net", "*Vertices 16777216\n*Edges\n1 2\n", "declares more sites"},
        {"utf16.txt",
         std::string("\xFF\xFE"
                     "1\0 \0"
                     "2\0",
                     8),
         "is UTF-16 text: save it as UTF-8"},
    };
    for (const Case& c : cases) {
        // The link probability is given and valid, so status 2 can only come from the file's
        // content.
        const Outcome o = Run("reliability --p 0.9 --file " + File(c.name, c.content));
        EXPECT_EQ(o.status, 2) << c.name << "\n" << o.out;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.name << "\n" << o.err;
    }
}

TEST_F(Cli, MergesOppositeArcsOfDirectedFiles)
{
    // A triangle given as a symmetric matrix and as directed GraphML: each pair of opposite
    // arcs is one link, so R is the triangle's 0.972, and a note says so.
    const std::string matrix = File("tri.net", "*Vertices 3\n*Matrix\n0 1 1\n1 0 1\n1 1 0\n");
    // Only a and b have arcs both ways here. Counted as two parallel links they would work with
    // 0.99, and R would be 0.81 + 0.18 * 0.99 = 0.9882 instead of 0.972.
    const std::string graphml = File(
        "tri.graphml",
        "<?xml version=\"1.0\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
        "<graph edgedefault=\"directed\"><node id=\"a\"/><node id=\"b\"/><node id=\"c\"/>"
        "<edge source=\"a\" target=\"b\"/><edge source=\"b\" target=\"a\"/>"
        "<edge source=\"b\" target=\"c\"/><edge source=\"c\" target=\"a\"/></graph></graphml>\n");
    for (const std::string& file : {matrix, graphml}) {
        const Outcome o = Run("reliability --p 0.9 --file " + file);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NEAR(Field(o.out, "reliability"), 0.972, 1e-15) << file;
        EXPECT_NE(o.err.find("the file is directed"), std::string::npos) << o.err;
    }
}

TEST_F(Cli, KeepsNotesAboutManyPartsShort)
{
    const std::string list = File("sparse.edges", "1 1000 0.9\n");
    const Outcome o = Run("reliability --file " + list + " --json");
    ASSERT_EQ(o.status, 0) << o.err;
    // Naming the 998 isolated vertices one by one would break this bound.
    EXPECT_LT(o.out.size(), 2000u);
    const auto json = nlohmann::json::parse(o.out);
    // Vertices run from 1 to the highest number used: 1 and 1000 form one part and the 998 between
    // them one each, so 999 parts and R = 0.
    EXPECT_EQ(json["part_count"], 999);
    EXPECT_EQ(json["reliability"], 0.0);
    const Outcome text = Run("reliability --file " + list);
    EXPECT_NE(text.out.find("999 parts, of 2 vertices and 998 isolated vertices"),
              std::string::npos)
        << text.out;
    // Millions of numbers without a link are refused before anything is built for them.
    const Outcome huge = Run("reliability --file " + File("huge.edges", "1 16777216 0.9\n"));
    EXPECT_EQ(huge.status, 2);
    EXPECT_NE(huge.err.find("vertex 16777216 is the highest of only 1 links"), std::string::npos)
        << huge.err;
}

TEST_F(Cli, SmallerFaultsStayMended)
{
    const std::string tri = File("tri.txt", Triangle);
    // A confidence whose half rounds 0.5 + c / 2 to 1.
    const Outcome confident =
        Run("estimate --file " + tri +
            " --p 0.9 --sample-all --samples 256 --confidence 0.9999999999999999");
    // For this confidence 0.5 + c / 2 lies halfway between two doubles and rounds to 1, where the
    // normal quantile is infinite.
    EXPECT_EQ(confident.status, 0) << confident.err;
    // Help to a full device is a failure.
    const Outcome help =
        Run("reliability --help", "", nullptr, "sh -c '\"$0\" \"$@\" > /dev/full' ");
    // The program's path follows the prefix and becomes $0, its arguments $@. The redirection
    // inside sh covers only standard output, so the message still reaches err; every write to
    // /dev/full fails as on a full disk.
    EXPECT_EQ(help.status, 2);
    EXPECT_NE(help.err.find("cannot write the output"), std::string::npos) << help.err;
    // An interval keeps its 1 - R ends in JSON.
    const std::string grid = File("grid.edges", GridEdgeList(7));
    const Outcome interval =
        Run("reliability --engine frontier --file " + grid + " --p 0.9 --memory 20K --json");
    // Running short of memory is not an interruption: the run ends with status 0 and gives an
    // interval.
    ASSERT_EQ(interval.status, 0) << interval.err;
    const auto json = nlohmann::json::parse(interval.out);
    ASSERT_FALSE(json["exact"].get<bool>());
    EXPECT_LE(json["unreliability_low"].get<double>(), json["unreliability_high"].get<double>());
    // The low end of 1 - R belongs to the upper end of R; swapped ends would fail here or in the
    // comparison before.
    EXPECT_NEAR(json["unreliability_low"].get<double>(), 1 - json["upper"].get<double>(), 1e-12);
}

TEST_F(Cli, EndsEveryMpiRankWhenOneFails)
{
    // Standard input reaches the first rank only: the second finds no network, says so with
    // its rank, and the whole run ends with status 2 instead of waiting for ever.
    const Outcome o =
        Run("estimate --file - --p 0.99 --sample-all --samples 100000", GridEdgeList(5), nullptr,
            "ASAN_OPTIONS=detect_leaks=0 mpirun --allow-run-as-root --oversubscribe -np 2 ");
    // Two ranks may have to share one slot, hence --oversubscribe. Leak reports at exit are
    // switched off because they could replace the status checked here.
    EXPECT_EQ(o.status, 2) << o.out;
    EXPECT_NE(o.err.find("[rank 1] netrel-cli: "), std::string::npos) << o.err;
}

}  // namespace
