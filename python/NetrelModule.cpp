// netrel from Python: the engine's exact values, estimates, decisions and analyses on a
// networkx graph or an edge list whose sites may have any hashable names. Long runs release
// the GIL and stop on Ctrl-C; errors are Python exceptions carrying the tool's messages.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "estimate/Estimator.h"
#include "estimate/GroupSampling.h"
#include "exact/Analyses.h"
#include "exact/Augment.h"
#include "exact/Cuts.h"
#include "exact/EngineList.h"
#include "exact/ExactReliability.h"
#include "exact/Polynomial.h"
#include "io/GraphFiles.h"
#include "io/NetworkFile.h"
#include "io/NetworkSource.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"
#include "platform/Version.h"
#include "report/Report.h"
#include "solve/Solve.h"

namespace py = pybind11;

namespace {

// A network read from Python, with each site's name as given.
struct Loaded {
    // Site numbers index names and link positions index linkKey, so a change to the sites or links
    // here must be made in those lists too.
    Network net;
    std::vector<py::object> names;
    py::dict index;                   // name -> site
    std::vector<py::object> linkKey;  // each link's key: (u, v), or (u, v, key) in a multigraph
};

// How the sites and links of a call get their reliabilities and terminals.
struct Inputs {
    // Serves the links that bring no value of their own; a link's own value goes before it.
    std::optional<double> p;
    std::optional<std::string> pAttribute;
    // Serves the sites without the attribute. When neither this, the attribute nor terminals is
    // given, the network carries no site list.
    std::optional<double> siteP;
    std::optional<std::string> siteAttribute;
    // None means that no terminals were named, which differs from an empty list: that is refused.
    py::object terminals;
};

// Works by Python's str(), so it may run Python code and needs the GIL held.
std::string Text(py::handle object)
{
    return py::str(object).cast<std::string>();
}

// Reads a Python number as a probability, with where opening the error message. A value that does
// not convert, such as None or a word, is reported in its repr form.
double Probability(py::handle value, const std::string& where)
{
    double p = std::nan("");
    try {
        p = value.cast<double>();
    } catch (const py::cast_error&) {
        throw AppError(where + " has reliability " + Text(py::repr(value)) + ", not a number");
    }
    // Written as a negation so that NaN is refused as well: both comparisons are false for it,
    // while a test for p < 0 or p > 1 would let it through.
    if (!(p >= 0 && p <= 1))
        throw AppError(where + " has reliability " + FloatToStr(p) + ", outside 0 to 1");
    return p;
}

// Numbers the sites in the order they are first seen: "a", "b", "a" give 0, 1, 0. Python's hash
// and equality decide what is one site, so 1 and 1.0 are the same, kept under the name that came
// first. It adds what it does not find, so lookups that must not create a site test index instead.
std::uint32_t SiteOf(Loaded& loaded, py::handle name)
{
    if (loaded.index.contains(name))
        return loaded.index[name].cast<std::uint32_t>();
    const auto x = static_cast<std::uint32_t>(loaded.names.size());
    loaded.index[name] = x;
    // The handle is only borrowed from the caller's object; this takes a reference of its own,
    // which keeps the name alive as long as loaded.
    loaded.names.push_back(py::reinterpret_borrow<py::object>(name));
    return x;
}

// An attribute of a networkx data dict, if present.
std::optional<py::object> Attribute(py::handle data, const std::optional<std::string>& name)
{
    // A key that is present with the value None still counts as given, so Probability refuses it
    // and no default steps in.
    if (!name || !data.cast<py::dict>().contains(*name))
        return std::nullopt;
    return data.cast<py::dict>()[py::str(*name)];
}

// Adds one link with its own value if it has one, else the common p, else an error. The two
// vectors links and linkKey grow together here, which lets a link's number find its key later.
void AddLink(Loaded& loaded, py::handle u, py::handle v, std::optional<py::object> own,
             const Inputs& inputs, py::object key)
{
    // Both ends are registered before anything else, u first, so even a link that is then dropped
    // as a loop leaves its site in the network.
    const std::uint32_t a = SiteOf(loaded, u);
    const std::uint32_t b = SiteOf(loaded, v);
    const std::string where = "link " + Text(u) + "-" + Text(v);
    double p = 0;
    if (own)
        p = Probability(*own, where);
    else if (inputs.p)
        p = *inputs.p;
    else
        throw AppError(where + " has no reliability: give p" +
                       (inputs.pAttribute ? " for the links without '" + *inputs.pAttribute + "'"
                                          : std::string(" or p_attribute")));
    // The test comes after the reliability is settled, so a loop without a valid one is still an
    // error.
    if (a != b) {  // a loop never joins anything
        loaded.net.links.push_back(MakeLink(a, b, p));
        loaded.linkKey.push_back(std::move(key));
    }
}

// A directed graph is read as undirected, each pair of opposite arcs merged into one link
// (the first's reliability), with a warning that says so, as the tool notes it.
void MergeOppositeArcs(Loaded& loaded)
{
    // MergeReciprocalArcs shortens the links and lists in kept the old positions of those that
    // stay. If links 0 and 2 stay, the new keys are the old keys 0 and 2, and linkKey[1] again
    // belongs to links[1].
    std::vector<std::size_t> kept;
    const std::size_t merged = MergeReciprocalArcs(loaded.net.links, &kept);
    std::vector<py::object> keys;
    for (std::size_t k : kept)
        keys.push_back(loaded.linkKey[k]);
    loaded.linkKey = std::move(keys);
    const std::string note = "the graph" + DirectedNote(merged);
    // A nonzero return means that the caller's warning filter turned the warning into an
    // exception. It is already set in Python and must be passed on rather than dropped.
    if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 2) != 0)
        throw py::error_already_set();
}

// The network of a networkx graph (anything with nodes(data=True) and edges(data=True)) or
// of an iterable of (u, v) and (u, v, p).
Loaded LoadNetwork(py::handle graph, const Inputs& inputs)
{
    // Checked once before reading, so a bad p is reported even when each link has its own value,
    // and AddLink can use it without another test.
    if (inputs.p)
        Probability(py::float_(*inputs.p), "p");
    Loaded loaded;
    std::vector<std::optional<double>> ownSite;
    // The form is told by the two attributes, not by a type, so networkx itself need not be
    // imported. Anything else is walked as an edge list.
    const bool networkx = py::hasattr(graph, "nodes") && py::hasattr(graph, "edges");
    if (networkx) {
        // The nodes go before the edges, so a site without links is in the network too and the
        // numbers follow the graph's node order.
        for (py::handle item : graph.attr("nodes")(py::arg("data") = true)) {
            const py::tuple pair = item.cast<py::tuple>();
            const std::uint32_t x = SiteOf(loaded, pair[0]);
            // A networkx graph lists each node once, so x is the next new number and the list
            // grows by one empty entry, which stays empty if the node lacks the attribute.
            ownSite.resize(x + 1);
            if (const auto value = Attribute(pair[1], inputs.siteAttribute))
                ownSite[x] = Probability(*value, "site " + Text(pair[0]));
        }
        const bool multigraph =
            py::hasattr(graph, "is_multigraph") && graph.attr("is_multigraph")().cast<bool>();
        // A multigraph's edges come as (u, v, key, data): the key tells parallel links apart.
        const py::object edges =
            multigraph ? graph.attr("edges")(py::arg("data") = true, py::arg("keys") = true)
                       : graph.attr("edges")(py::arg("data") = true);
        for (py::handle item : edges) {
            const py::tuple edge = item.cast<py::tuple>();
            // The data dict is the last item in both shapes, and what stands before it is the key:
            // (u, v, data) gives (u, v), and (u, v, key, data) gives (u, v, key).
            AddLink(loaded, edge[0], edge[1], Attribute(edge[edge.size() - 1], inputs.pAttribute),
                    inputs, edge[py::slice(0, edge.size() - 1, 1)]);
        }
        if (py::hasattr(graph, "is_directed") && graph.attr("is_directed")().cast<bool>())
            MergeOppositeArcs(loaded);
    } else {
        // Edge tuples have no data dict to look in, so the names would have no effect; better an
        // error than ignoring them.
        if (inputs.pAttribute || inputs.siteAttribute)
            throw AppError("p_attribute and site_attribute need a networkx graph");
        for (py::handle item : graph) {
            // The conversion takes other sequences as well, so an edge may be a list such as ["a",
            // "b", 0.9].
            const py::tuple edge = py::tuple(py::reinterpret_borrow<py::object>(item));
            if (edge.size() != 2 && edge.size() != 3)
                throw AppError("an edge is (u, v) or (u, v, p), not " + Text(py::repr(item)));
            AddLink(loaded, edge[0], edge[1],
                    edge.size() == 3 ? std::optional<py::object>(edge[2]) : std::nullopt, inputs,
                    py::make_tuple(edge[0], edge[1]));
        }
    }
    Network& net = loaded.net;
    net.vertexCount = static_cast<std::uint32_t>(loaded.names.size());
    if (net.vertexCount == 0)
        throw AppError("the network has no site");
    // Covers the sites that came in by an edge alone; in an edge list that is all of them, and
    // each entry is empty.
    ownSite.resize(net.vertexCount);
    // Without site reliabilities or terminals the site list stays empty, which is the plain
    // all-terminal network. Once one of them is given, every site needs an entry.
    const bool sited = inputs.siteP || inputs.siteAttribute || !inputs.terminals.is_none();
    if (!sited)
        return loaded;
    for (std::uint32_t x = 0; x < net.vertexCount; ++x) {
        // A site's own attribute goes first, then site_p, then 1, a site that does not fail. With
        // site_p 0.99 and an attribute 0.95 on one site, that site gets 0.95 and the others 0.99.
        const double s = ownSite[x].value_or(inputs.siteP.value_or(1));
        // Once an attribute is asked for, a site without it is not quietly taken as perfect: only
        // site_p may fill the gap.
        if (inputs.siteAttribute && !ownSite[x] && !inputs.siteP)
            throw AppError("site " + Text(loaded.names[x]) + " has no attribute '" +
                           *inputs.siteAttribute + "': give site_p for the sites without one");
        // With no terminals named every site is one; otherwise all start unmarked and the loop
        // below marks those named.
        net.sites.push_back(Site{s, 1 - s, inputs.terminals.is_none()});
    }
    if (!inputs.terminals.is_none()) {
        // Counts the names walked, so that an empty iterable is told from None. Without it the
        // network would go on with no terminal marked.
        std::size_t given = 0;
        // A string is one site's name, not a list of one-letter names.
        const py::object terminals =
            py::isinstance<py::str>(inputs.terminals) || py::isinstance<py::bytes>(inputs.terminals)
                ? py::object(py::make_tuple(inputs.terminals))
                : inputs.terminals;
        // Any other iterable is walked name by name, tuples included: terminals=(1, 2) means the
        // sites 1 and 2, and a site that is itself named (1, 2) has to be given as [(1, 2)].
        for (py::handle name : terminals) {
            if (!loaded.index.contains(name))
                throw AppError("terminal " + Text(py::repr(name)) +
                               " is not a site of the network");
            net.sites[loaded.index[name].cast<std::uint32_t>()].terminal = true;
            ++given;
        }
        if (given == 0)
            throw AppError("terminals names no site");
    }
    return loaded;
}

// Runs work on a thread of its own with the GIL released, checking for Ctrl-C twenty times
// a second; a Ctrl-C cancels the run through control and raises KeyboardInterrupt once the
// run has ended, with what describe says about the result reached.
template <class Work>
void RunReleased(RunControl& control, std::optional<double> timeout, Work&& work,
                 const std::function<std::string()>& describe)
{
    // control keeps the address of this local flag, so it is good for this one run and must not be
    // used for another after the return.
    std::atomic<bool> cancel{false};
    control.cancel = &cancel;
    if (timeout) {
        // The negated form refuses NaN along with negative numbers. 0 is allowed and sets a
        // deadline that is already due.
        if (!(*timeout >= 0))
            throw AppError("timeout must be a number of seconds, 0 or more");
        // The cap keeps the conversion to whole clock ticks in range: 10^9 seconds are 10^18
        // nanoseconds, and a signed 64-bit count ends near 9.2 * 10^18. An infinite timeout
        // becomes the cap, some 31 years.
        control.deadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::min(*timeout, 1e9)));
    }
    // An exception that left the thread's function would end the process, so the worker stores it
    // here. The caller reads it after the join, when the worker can no longer write.
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    bool interrupted = false;
    {
        // From here to the end of the block this thread does not hold the GIL, and neither does
        // the worker. So work may touch plain C++ data but no Python object: callers read the
        // graph before and build their Python results after.
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Set last on both paths, success and failure; until then the waiting loop goes on.
            done = true;
        });
        // The loop sleeps before it looks again, so a run that takes a millisecond may still hold
        // the caller for about 50.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Taken after the sleep and given back at the end of each pass, so other Python
            // threads can run while this one waits.
            py::gil_scoped_acquire acquire;
            // This runs Python's pending signal handlers, and only on the main thread: in a call
            // made from another thread it returns 0 and a Ctrl-C does not stop the run here.
            if (PyErr_CheckSignals() != 0) {
                // The error cannot stay set while the loop goes on calling Python. It is cleared,
                // remembered in the flag, and raised anew below once the worker has seen cancel
                // and ended.
                PyErr_Clear();
                interrupted = true;
                cancel = true;
            }
        }
        // The worker uses locals of this function and of the caller by reference, so no path may
        // leave the block before it has ended.
        worker.join();
    }
    // An interrupt goes before the worker's own outcome, even if the run came to its end
    // meanwhile. A failure is then dropped, since the cancelling itself may have caused it.
    if (interrupted) {
        std::string reached;
        // describe reads what work assigned, and after an exception nothing may have been
        // assigned; the message is then just "stopped".
        if (!failure)
            reached = describe();
        PyErr_SetString(PyExc_KeyboardInterrupt,
                        ("stopped" + (reached.empty() ? "" : ": " + reached)).c_str());
        throw py::error_already_set();
    }
    // Thrown again on the caller's thread with the GIL held, where the module's translator can
    // turn it into a Python exception.
    if (failure)
        std::rethrow_exception(failure);
}

// One shape for exact runs, unfinished ones and estimates. The defaults claim nothing: not exact,
// R between 0 and 1, no value. Fields that do not apply to a run keep them.
struct Result {
    std::optional<double> reliability;  // none: only an interval is known
    std::optional<std::string> reliabilityText;  // R in decimal, whole below the doubles' range
    std::optional<double> unreliability;
    bool exact = false;
    double lower = 0;
    double upper = 1;
    std::string engine;
    double seconds = 0;
    std::uint64_t samples = 0;       // drawn by an estimate
    double effectiveSamples = 0;     // what the estimate's interval rests on
    std::optional<double> relativeVariance;  // of one sample of 1 - R, over its square
    std::vector<std::string> notes;  // why the run estimated, as the command line says
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An exact run gives its low ends as the values. One that was cut short leaves reliability and
// unreliability empty, and just lower and upper say what is known.
Result ExactResult(const EngineResult& r, double seconds)
{
    Result result;
    result.exact = r.exact;
    if (r.exact) {
        result.reliability = r.value.rLow;
        result.unreliability = r.value.uLow;
        result.reliabilityText = LowerEndText(r.value);
    }
    result.lower = r.value.rLow;
    result.upper = r.value.rHigh;
    result.engine = r.engine;
    result.seconds = seconds;
    return result;
}

// The estimate's fields as a result.
Result FromEstimate(const Estimate& e, double seconds)
{
    Result result;
    result.reliability = e.reliability;
    result.unreliability = e.unreliability;
    // An estimate can turn out exact; its engine name is what tells.
    result.exact = e.engine == "exact";
    result.lower = e.reliabilityLow;
    result.upper = e.reliabilityHigh;
    result.engine = e.engine;
    result.seconds = seconds;
    result.samples = e.samples;
    result.effectiveSamples = e.effectiveSamples;
    // NaN marks a variance that was not measured; it becomes None in Python, which is easier to
    // test for.
    if (!std::isnan(e.relativeVariance))
        result.relativeVariance = e.relativeVariance;
    return result;
}

// The command line's estimate options when the automatic choice samples: a goal of 1 %, at
// most DefaultSampleLimit samples.
EstimateOptions AutomaticEstimate()
{
    EstimateOptions options;
    options.samples = DefaultSampleLimit;
    options.relativeError = DefaultRelativeError;
    return options;
}

// The shared-risk groups of a call, {name: (p, members)}: a member is a site's name, or a
// pair (u, v) for every link between u and v. None: no group.
std::vector<Group> GroupsOf(Loaded& loaded, py::handle groups,
                            std::vector<std::string>* names = nullptr)
{
    // The groups come in the dict's order and names is filled in step, so the name of group k is
    // names[k]. None gives an empty list, which callers take to mean no shared risks.
    std::vector<Group> result;
    if (groups.is_none())
        return result;
    if (!py::isinstance<py::dict>(groups))
        throw AppError("groups is a dict {name: (p, members)}, not " + Text(py::repr(groups)));
    // Keyed with the smaller end first, so (u, v) and (v, u) find the same entry. Parallel links
    // share it: if links 0 and 3 both join sites 2 and 5, the key (2, 5) holds 0 and 3.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> byEnds;
    for (std::uint32_t k = 0; k < loaded.net.links.size(); ++k) {
        const Link& link = loaded.net.links[k];
        byEnds[std::minmax(link.u, link.v)].push_back(k);
    }
    for (const auto& [name, value] : groups.cast<py::dict>()) {
        const std::string where = "group " + Text(name);
        const py::tuple pair = py::reinterpret_borrow<py::object>(value).cast<py::tuple>();
        if (pair.size() != 2)
            throw AppError(where + " is (p, members), not " + Text(py::repr(value)));
        const double p = Probability(pair[0], where);
        Group group{p, 1 - p, {}, {}};
        for (py::handle member : pair[1]) {
            // The site test goes first, so in a network whose sites are named by tuples, a member
            // (1, 2) that is a site's name means that site and not the links between 1 and 2.
            if (loaded.index.contains(member)) {
                group.sites.push_back(loaded.index[member].cast<std::uint32_t>());
                continue;
            }
            const py::tuple ends = py::reinterpret_borrow<py::object>(member).cast<py::tuple>();
            // Both ends are looked up before their numbers are read, so an unknown name leads to
            // the error below. minmax returns references to the two temporaries, which last until
            // the whole expression ends; its result must not be stored in a variable and searched
            // for later.
            const auto link =
                ends.size() == 2 && loaded.index.contains(ends[0]) && loaded.index.contains(ends[1])
                    ? byEnds.find(std::minmax(loaded.index[ends[0]].cast<std::uint32_t>(),
                                              loaded.index[ends[1]].cast<std::uint32_t>()))
                    : byEnds.end();
            if (link == byEnds.end())
                throw AppError(where + ": " + Text(py::repr(member)) +
                               " is neither a site nor a pair of sites with a link");
            // All the parallel links between the two sites join the group, since a pair has no key
            // to choose one.
            group.links.insert(group.links.end(), link->second.begin(), link->second.end());
        }
        result.push_back(std::move(group));
        if (names != nullptr)
            names->push_back(Text(name));
    }
    return result;
}

// A solution as a result, with the notes the command line prints on it.
Result SolutionResult(const Solution& s, const SolveOptions& options, double seconds)
{
    // A solution carries either an estimate or an exact outcome, and estimated says which half to
    // read. options must be those of the run, as the notes are made from both.
    Result result = s.estimated ? FromEstimate(s.estimate, seconds) : ExactResult(s.exact, seconds);
    result.notes = SolutionNotes(s, options);
    return result;
}

// Takes one of two ways. An engine entry without a choice is the factoring: it runs directly on
// the whole network, and if cut short can still give an interval. The others go through Solve,
// which may end in an estimate. In both, the graph and groups are read first, as the run itself
// has no GIL.
Result Reliability(py::handle graph, const Inputs& inputs, const std::string& engineName,
                   std::optional<double> timeout, py::handle groups)
{
    Loaded loaded = LoadNetwork(graph, inputs);
    std::vector<Group> shared = GroupsOf(loaded, groups);
    const ExactEngineEntry& engine = FindExactEngine(engineName);
    // The direct call of the engine has no place for groups, so without this refusal they would be
    // left out of R unnoticed.
    if (!engine.choice && !shared.empty())
        throw AppError("engine factoring does not take groups: engine auto, frontier or subset do");
    RunControl control;
    const auto start = std::chrono::steady_clock::now();
    if (!engine.choice) {  // the factoring, on the network whole
        EngineResult r;
        RunReleased(
            control, timeout, [&] { r = engine.run(loaded.net, control); },
            [&] {
                return "R lies between " + FloatToStr(r.value.rLow) + " and " +
                       FloatToStr(r.value.rHigh);
            });
        return ExactResult(r, SecondsSince(start));
    }
    // The same choice as the command line's: exact where it fits, else an estimate.
    SolveOptions options;
    options.engine = *engine.choice;
    options.timeLimit = timeout;
    options.estimate = AutomaticEstimate();
    options.groups = std::move(shared);
    Solution s;
    RunReleased(
        control, timeout, [&] { s = Solve(loaded.net, options, control); },
        [&] {
            // Read after a Ctrl-C, when Solve has returned without an exception. The bounds belong
            // to the exact half; for an estimate there is nothing to add to the message.
            const Bounds& v = s.exact.value;
            return s.estimated
                       ? std::string()
                       : "R lies between " + FloatToStr(v.rLow) + " and " + FloatToStr(v.rHigh);
        });
    return SolutionResult(s, options, SecondsSince(start));
}

// The page of report/Report.h on graph, written to output; R as reliability gives it.
Result WriteReport(py::handle graph, const Inputs& inputs, const std::string& output,
                   std::optional<double> requirement, std::optional<std::string> title,
                   py::object positions, std::optional<double> timeout, py::handle groups)
{
    // The output name and the requirement are checked before the graph is read, so that a slip
    // does not cost a long run. The comparison is by exact letters: "page.HTML" is refused.
    const std::string extension = std::filesystem::path(output).extension().string();
    if (extension != ".html" && extension != ".htm")
        throw AppError("output must name an .html file, not " + output);
    if (requirement)
        Probability(py::float_(*requirement), "requirement");
    Loaded loaded = LoadNetwork(graph, inputs);
    NamedNetwork named;
    // The groups and their names are filled by one call and stay in the same order.
    named.groups = GroupsOf(loaded, groups, &named.groupNames);
    named.network = loaded.net;
    for (const py::object& name : loaded.names)
        named.names.push_back(Text(name));
    named.title = title.value_or("the network");
    if (!positions.is_none()) {
        // pos as networkx's layouts give it: a dict of site -> (x, y).
        const py::dict pos = positions.cast<py::dict>();
        for (const py::object& name : loaded.names) {
            if (!pos.contains(name)) {
                // A site missing from pos gets a pair of NaN rather than no entry, so that
                // positions keeps one entry per site in the order of names.
                named.positions.emplace_back(std::nan(""), std::nan(""));
                continue;
            }
            const py::sequence xy = pos[name].cast<py::sequence>();
            if (xy.size() != 2)
                throw AppError("pos of site " + Text(name) + " is not (x, y)");
            named.positions.emplace_back(xy[0].cast<double>(), xy[1].cast<double>());
        }
    }
    ReportRequest request;
    request.requirement = requirement;
    request.timeLimit = timeout;
    request.estimate = AutomaticEstimate();
    ReportData data;
    RunControl control;
    const auto start = std::chrono::steady_clock::now();
    RunReleased(
        control, timeout, [&] { data = GatherReport(std::move(named), request, control); },
        [] { return std::string("nothing written"); });
    // A stop reported by the flag becomes an exception here, before the file is touched, so an
    // earlier page under that name stays as it was.
    if (data.stopped)
        throw Stopped();
    const double seconds = SecondsSince(start);
    // Drawn here, on the caller's thread: the plot module's toolkit wants one thread.
    WriteWholeFile(output, ReportPage(data));
    // Made for the notes alone: the run took its settings from request, and the estimate options
    // must agree with those.
    SolveOptions options;
    options.estimate = request.estimate;
    return SolutionResult(data.solution, options, seconds);
}

// Checks the arguments, fills in the defaults that depend on one another, then samples with or
// without groups. The sampler name is tested here, so an unknown one cannot fall through to the
// turnip below.
Result EstimateResult(py::handle graph, const Inputs& inputs, std::optional<std::uint64_t> samples,
                      std::optional<double> relativeError, double confidence, std::uint64_t seed,
                      const std::optional<std::string>& sampler, bool sampleAll,
                      std::optional<double> timeout,
                      py::handle groups)
{
    Loaded loaded = LoadNetwork(graph, inputs);
    const std::vector<Group> shared = GroupsOf(loaded, groups);
    EstimateOptions options;
    if (sampler && *sampler != "turnip" && *sampler != "crude" && *sampler != "cuts")
        throw AppError("sampler must be turnip, crude or cuts, not '" + *sampler + "'");
    // An empty optional equals neither name, so None ends at the turnip just as "turnip" does;
    // samplerAsked keeps the two apart.
    options.sampler = sampler == "crude"  ? Sampler::Crude
                      : sampler == "cuts" ? Sampler::Cuts
                                          : Sampler::Turnip;
    options.samplerAsked = sampler.has_value();
    if (samples && !(*samples >= 1 && *samples <= 1'000'000'000'000'000))
        throw AppError("samples must be a whole number from 1 to 10^15, not " +
                       std::to_string(*samples));
    // The command line's defaults: a goal of 1 % when nothing else ends the run, and a
    // sample limit without a timeout.
    options.samples = samples.value_or(timeout ? 0 : DefaultSampleLimit);
    // 0 means no goal, as it means no limit for samples. With nothing given, both defaults hold.
    // With samples=5000 there is no goal and 5000 samples are the limit. With timeout=10 alone
    // both are 0 and the deadline ends the run. With relative_error=0.05 alone the default sample
    // limit still stands.
    options.relativeError = relativeError.value_or(!samples && !timeout ? DefaultRelativeError : 0);
    options.confidence = confidence;
    options.seed = seed;
    // The argument asks for sampling everywhere and the option for exact blocks, so the sense is
    // turned round.
    options.exactBlocks = !sampleAll;
    RunControl control;
    Estimate e;
    const auto start = std::chrono::steady_clock::now();
    RunReleased(
        control, timeout,
        [&] {
            e = shared.empty() ? EstimateReliability(loaded.net, options, control)
                               : EstimateGrouped(loaded.net, shared, options, control);
        },
        [&] { return std::string(); });
    Result result = FromEstimate(e, SecondsSince(start));
    result.notes = EstimateNotes(e, options);
    return result;
}

// Runs an analysis to its end, released, without an interval to report.
template <class Analysis>
void RunAnalysis(std::optional<double> timeout, Analysis&& analysis)
{
    // Each analysis gets a control of its own. The callable runs without the GIL: it may fill C++
    // variables of the caller, and throws to report a stop.
    RunControl control;
    RunReleased(
        control, timeout, [&] { analysis(control); }, [] { return std::string(); });
}

// A message of the engine's with the command line's options named as this module's
// arguments: "--engine must be ..." reads "engine must be ...".
std::string PythonNames(const std::string& message)
{
    // An option that is not in this table keeps its dashes in the Python message, so a new
    // argument whose option shows up in the engine's errors needs a line here.
    static const std::pair<std::string_view, std::string_view> Names[] = {
        {"--site-p-attribute", "site_attribute"},
        {"--p-attribute", "p_attribute"},
        {"--site-p", "site_p"},
        {"--requirement", "requirement"},
        {"--terminals", "terminals"},
        {"--candidates", "candidates"},
        {"--new-p", "new_p"},
        {"--timeout", "timeout"},
        {"--engine", "engine"},
        {"--p", "p"},
    };
    std::string text;
    for (std::size_t k = 0; k < message.size();) {
        bool replaced = false;
        if (message.compare(k, 2, "--") == 0)
            for (const auto& [option, argument] : Names) {
                const std::size_t end = k + option.size();
                const bool whole = end == message.size() ||
                                   !(std::isalnum(static_cast<unsigned char>(message[end])) ||
                                     message[end] == '-');
                if (message.compare(k, option.size(), option) == 0 && whole) {
                    text += argument;
                    k = end;
                    replaced = true;
                    break;
                }
            }
        // Copies one character and moves on, so text outside the options comes through unchanged,
        // and so do dashes that open no known option.
        if (!replaced)
            text += message[k++];
    }
    return text;
}

// The functions below that take a graph build their inputs here, so site_p is checked in one
// place. The common p is checked later, by LoadNetwork.
Inputs MakeInputs(std::optional<double> p, std::optional<std::string> pAttribute,
                  std::optional<double> siteP, std::optional<std::string> siteAttribute,
                  py::object terminals)
{
    if (siteP)
        Probability(py::float_(*siteP), "site_p");
    return Inputs{p, std::move(pAttribute), siteP, std::move(siteAttribute), std::move(terminals)};
}

}  // namespace

// The functions follow one pattern: read the graph, groups and other Python arguments into C++
// values, run the computation released from the GIL, then turn the outcome into Python objects.
// Site numbers and link positions in an outcome are turned back into the caller's names and keys
// through loaded, which therefore has to stay unchanged and alive until the end.
PYBIND11_MODULE(netrel, m)
{
    m.doc() =
        "Network reliability: the probability that the working links keep every site (or every "
        "terminal) connected, exactly or by sampling.";

    // Stopped is caught ahead of AppError so that a stop does not come out as a ValueError. An
    // exception of another type leaves the lambda, and pybind11 hands it to its other translators.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Stopped& e) {
            // A run ended by its deadline comes this way too when it throws Stopped, so a timeout
            // may reach Python as KeyboardInterrupt.
            PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
        } catch (const AppError& e) {
            PyErr_SetString(PyExc_ValueError, PythonNames(e.what()).c_str());
        }
    });
    m.attr("__version__") = NetrelVersion;

    // No constructor is bound and the fields are read-only, so Python code receives results but
    // cannot make or change them.
    py::class_<Result>(m, "Result", "A reliability, exact or an interval")
        .def_readonly("reliability", &Result::reliability,
                      "R, or None when only an interval is known")
        .def_readonly("reliability_text", &Result::reliabilityText,
                      "R in decimal, whole where it lies below the floats' range (1.98e-4576, "
                      "where reliability is 0.0); None when only an interval is known")
        .def_readonly("unreliability", &Result::unreliability, "1 - R to full precision")
        .def_readonly("exact", &Result::exact)
        .def_readonly("lower", &Result::lower, "lower bound on R (the interval's, estimated)")
        .def_readonly("upper", &Result::upper)
        .def_readonly("engine", &Result::engine)
        .def_readonly("seconds", &Result::seconds)
        .def_readonly("samples", &Result::samples, "samples drawn (0 when exact)")
        .def_readonly("effective_samples", &Result::effectiveSamples,
                      "the samples of equal weight the estimate rests on: (sum x)^2 / sum x^2")
        .def_readonly("relative_variance", &Result::relativeVariance,
                      "one sample's variance of 1 - R over its square: about (z / relative "
                      "error)^2 times this many samples reach a relative error (None when "
                      "nothing was sampled)")
        .def_readonly("notes", &Result::notes,
                      "what the command line notes about the run, such as why it estimated")
        .def("__repr__", [](const Result& r) {
            return "Result(reliability=" +
                   (r.reliability ? FloatToStr(*r.reliability) : std::string("None")) +
                   ", unreliability=" +
                   (r.unreliability ? FloatToStr(*r.unreliability) : std::string("None")) +
                   ", exact=" + (r.exact ? "True" : "False") + ", engine='" + r.engine + "')";
        });

    // None for an optional argument arrives as an empty std::optional. terminals and groups stay
    // Python objects and are tested with is_none, because the names in them can be of any hashable
    // type.
    m.def(
        "reliability",
        [](py::object graph, std::optional<double> p, py::object terminals,
           const std::string& engine, std::optional<double> timeout,
           std::optional<std::string> pAttribute, std::optional<double> siteP,
           std::optional<std::string> siteAttribute, py::object groups) {
            return Reliability(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals),
                               engine, timeout, groups);
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("engine") = "auto", py::arg("timeout") = py::none(),
        py::arg("p_attribute") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "R (R_K with terminals) and 1 - R: exact, or with engine auto (the default) estimated as "
        "the command line does where the exact engines would take more than the timeout (300 s "
        "without one) or the memory; notes says why. engine: auto, frontier, tree, subset or "
        "factoring. groups: shared-risk groups, {name: (p, members)}, a member a site or a pair "
        "(u, v) for its links; a group's failure takes every member down.");

    m.def(
        "report",
        [](py::object graph, const std::string& output, std::optional<double> p,
           py::object terminals, std::optional<double> requirement,
           std::optional<std::string> title, py::object pos, std::optional<double> timeout,
           std::optional<std::string> pAttribute, std::optional<double> siteP,
           std::optional<std::string> siteAttribute, py::object groups) {
            return WriteReport(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals),
                               output, requirement, title, std::move(pos), timeout, groups);
        },
        py::arg("graph"), py::arg("output"), py::arg("p") = py::none(),
        py::arg("terminals") = py::none(), py::arg("requirement") = py::none(),
        py::arg("title") = py::none(), py::arg("pos") = py::none(), py::arg("timeout") = py::none(),
        py::arg("p_attribute") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "Writes the command line's report, one self-contained HTML page (R, nines and downtime, "
        "the curve, the most important links and sites, the cuts, where to build, the map from "
        "pos: site -> (x, y)), to output; returns R as reliability does. Beyond exact reach R is "
        "estimated and the page leaves out what needs exact values.");

    m.def(
        "estimate",
        [](py::object graph, std::optional<double> p, py::object terminals,
           std::optional<std::uint64_t> samples, std::optional<double> relativeError,
           double confidence, std::uint64_t seed, std::optional<std::string> sampler,
           bool sampleAll, std::optional<double> timeout, std::optional<std::string> pAttribute,
           std::optional<double> siteP, std::optional<std::string> siteAttribute,
           py::object groups) {
            return EstimateResult(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals),
                                  samples, relativeError, confidence, seed, sampler, sampleAll,
                                  timeout, groups);
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("samples") = py::none(), py::arg("relative_error") = py::none(),
        py::arg("confidence") = 0.95, py::arg("seed") = 0, py::arg("sampler") = py::none(),
        py::arg("sample_all") = false, py::arg("timeout") = py::none(),
        py::arg("p_attribute") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "Estimated R by sampling (blocks cheap enough are exact unless sample_all, and the rest "
        "too when that costs less than sampling to the goal); lower and upper bound the "
        "confidence interval. As the command line: without samples, relative_error or timeout "
        "the goal is 1 %; without samples or timeout at most 10^8 samples are drawn. sampler: "
        "turnip (None: the turnip, or with groups crude where that costs less) or crude.");

    m.def(
        "decide",
        [](py::object graph, double requirement, std::optional<double> p, py::object terminals,
           const std::string& engine, std::optional<double> timeout,
           std::optional<std::string> pAttribute, std::optional<double> siteP,
           std::optional<std::string> siteAttribute, py::object groups) -> std::optional<bool> {
            Probability(py::float_(requirement), "requirement");
            const Inputs inputs = MakeInputs(p, pAttribute, siteP, siteAttribute, terminals);
            const ExactEngineEntry& entry = FindExactEngine(engine);
            // Decides from bounds on R. With a requirement of 0.9, the interval 0.92 to 0.95 gives
            // True, 0.80 to 0.89 gives False, and 0.88 to 0.93 gives None. An upper bound equal to
            // the requirement is not a False, since R may still reach it.
            const auto verdict = [requirement](const Bounds& v) -> std::optional<bool> {
                if (v.rLow >= requirement)
                    return true;
                if (v.rHigh < requirement)
                    return false;
                return std::nullopt;
            };
            // The factoring is run by Reliability, which reads the graph itself, so nothing is
            // loaded before this branch.
            if (!entry.choice) {  // the factoring: its interval decides
                const Result r = Reliability(graph, inputs, engine, timeout, groups);
                // The bounds on 1 - R are the complements, crosswise: its low end comes from the
                // upper bound on R. verdict reads just the first two.
                return verdict(Bounds{r.lower, r.upper, 1 - r.upper, 1 - r.lower});
            }
            // The command line's decide --engine auto: exact where it fits, else a sequential
            // test by sampling.
            Loaded loaded = LoadNetwork(graph, inputs);
            SolveOptions options;
            options.groups = GroupsOf(loaded, groups);
            options.engine = *entry.choice;
            options.timeLimit = timeout;
            // With a timeout the deadline ends the sampling and no limit is set; without one the
            // default limit makes sure that it ends.
            options.estimate.samples = timeout ? 0 : DefaultSampleLimit;
            options.requirement = requirement;
            Solution s;
            RunControl control;
            RunReleased(
                control, timeout, [&] { s = Solve(loaded.net, options, control); },
                [] { return std::string(); });
            // The exact half may hold a mere interval, so it goes through the same test and can
            // still end in None.
            if (!s.estimated)
                return verdict(s.exact.value);
            if (s.decision.verdict == Verdict::Yes)
                return true;
            if (s.decision.verdict == Verdict::No)
                return false;
            return std::nullopt;
        },
        py::arg("graph"), py::arg("requirement"), py::arg("p") = py::none(),
        py::arg("terminals") = py::none(), py::arg("engine") = "auto",
        py::arg("timeout") = py::none(), py::arg("p_attribute") = py::none(),
        py::arg("site_p") = py::none(), py::arg("site_attribute") = py::none(),
        py::arg("groups") = py::none(),
        "Does R reach the requirement? True, False, or None when stopped undecided. With engine "
        "auto (the default), as the command line's decide --engine auto: exact where it fits, "
        "else a sequential test by sampling (the command line's own default is the factoring).");

    m.def(
        "importance",
        [](py::object graph, std::optional<double> p, py::object terminals,
           std::optional<double> timeout, std::optional<std::string> pAttribute,
           std::optional<double> siteP, std::optional<std::string> siteAttribute,
           py::object groups) {
            Loaded loaded =
                LoadNetwork(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals));
            std::vector<std::string> groupNames;
            const std::vector<Group> shared = GroupsOf(loaded, groups, &groupNames);
            GroupedImportances importances;
            RunAnalysis(timeout, [&](const RunControl& control) {
                // The grouped analysis fills all three lists. The plain one gives links and sites,
                // which are moved into the same structure with groups left empty, so one piece of
                // code below builds the dict for both.
                if (!shared.empty()) {
                    importances = ImportancesWithGroups(loaded.net, shared, control);
                    return;
                }
                ElementImportances both = LinkAndSiteImportances(loaded.net, control);
                importances.links = std::move(both.links);
                importances.sites = std::move(both.sites);
            });
            py::dict result;
            for (const LinkImportance& i : importances.links)
                result[loaded.linkKey[i.link]] = i.importance;
            for (const SiteImportance& i : importances.sites)
                result[loaded.names[i.site]] = i.importance;
            for (const GroupImportance& i : importances.groups) {
                // A group's key is its name as a string. A group "x" beside a site "x" would
                // overwrite the site's entry and is refused; a group named 1 gets the key "1" and
                // does not clash with a site 1.
                const py::str name(groupNames[i.group]);
                if (result.contains(name))
                    throw AppError("group " + Text(name) +
                                   " is named like a site: importance keys both by name");
                result[name] = i.importance;
            }
            return result;
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("timeout") = py::none(), py::arg("p_attribute") = py::none(),
        py::arg("site_p") = py::none(), py::arg("site_attribute") = py::none(),
        py::arg("groups") = py::none(),
        "Birnbaum importance, dR/dp: a dict keyed by link, (u, v) or in a multigraph (u, v, key), "
        "and, with terminals or failing sites, by site. With groups, the importances take them "
        "in place, and each group's (R with it never failing - R with it failed) is keyed by "
        "its name.");

    m.def(
        "pairs",
        [](py::object graph, std::optional<double> p, py::object terminals,
           std::optional<double> timeout, std::optional<std::string> pAttribute,
           std::optional<double> siteP, std::optional<std::string> siteAttribute,
           py::object groups) {
            Loaded loaded =
                LoadNetwork(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals));
            const std::vector<Group> shared = GroupsOf(loaded, groups);
            // Whether terminals were named has to be passed along, because the network cannot
            // tell: when only site reliabilities are given, every site is marked as a terminal.
            const std::vector<std::uint32_t> sites = PairSites(loaded.net, !terminals.is_none());
            PairTable table;
            RunAnalysis(timeout, [&](const RunControl& control) {
                table = shared.empty() ? PairReliabilities(loaded.net, sites, control)
                                       : GroupedPairs(loaded.net, shared, sites, control);
                // A table cut short is dropped rather than returned in part. The exception crosses
                // from the worker to the caller through RunReleased.
                if (table.interrupted)
                    throw Stopped();
            });
            py::list result;
            for (const PairReliability& pair : table.pairs) {
                py::dict row;
                row["from"] = loaded.names[pair.from];
                row["to"] = loaded.names[pair.to];
                row["reliability"] = pair.value.rLow;
                row["reliability_text"] = LowerEndText(pair.value);
                row["unreliability"] = pair.value.uLow;
                result.append(row);
            }
            return result;
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("timeout") = py::none(), py::arg("p_attribute") = py::none(),
        py::arg("site_p") = py::none(), py::arg("site_attribute") = py::none(),
        py::arg("groups") = py::none(),
        "The two-terminal reliability of every pair of the terminals (every site of a network of "
        "at most 60 when none are named), least reliable first: a list of dicts with from, to, "
        "reliability (and reliability_text, R in decimal, whole below the floats' range) and "
        "unreliability, as the command line's pairs --json.");

    m.def(
        "cuts",
        [](py::object graph, std::optional<double> p, py::object terminals,
           std::optional<std::size_t> maxSize, std::optional<double> timeout,
           std::optional<std::string> pAttribute, std::optional<double> siteP,
           std::optional<std::string> siteAttribute) {
            // 0 is refused as an argument because it is used below to mean that no size was given.
            if (maxSize && (*maxSize < 1 || *maxSize > 1000))
                throw AppError("max_size must be a whole number from 1 to 1000");
            const Loaded loaded =
                LoadNetwork(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals));
            CutTable table;
            std::optional<Bounds> base;  // none: beyond the exact engines, no shares
            RunAnalysis(timeout, [&](const RunControl& control) {
                table = MinimalCuts(loaded.net, maxSize.value_or(0), control);
                if (table.interrupted)
                    throw Stopped();
                ExactReport report;
                try {
                    // Without a cut there is nothing to take a share of, so the run for R, which
                    // may be the long part, is left out.
                    if (!table.cuts.empty())
                        base =
                            ExactReliability(loaded.net, EngineChoice::Auto, control, report).value;
                } catch (const Stopped&) {
                    // Has to be passed on ahead of the next handler, which takes an error to mean
                    // that R is out of reach and leaves base empty. A stop would otherwise end as
                    // a table without shares.
                    throw;
                } catch (const AppError&) {
                }
                // Catches a stop that did not come as an exception, so that base is not taken from
                // a run that was cut short.
                if (StopRequested(control))
                    throw Stopped();
            });
            py::list result;
            for (const MinimalCut& cut : table.cuts) {
                py::list links, sites, off;
                for (std::uint32_t l : cut.links)
                    links.append(loaded.linkKey[l]);
                for (std::uint32_t x : cut.sites)
                    sites.append(loaded.names[x]);
                for (std::uint32_t x : cut.cutsOff)
                    off.append(loaded.names[x]);
                py::dict row;
                row["links"] = links;
                row["sites"] = sites;
                row["size"] = CutSize(cut);
                row["probability"] = cut.probability;
                // The share needs 1 - R known and above 0, which also avoids a division by zero. A
                // cut of probability 0.02 where 1 - R is 0.05 has the share 0.4.
                if (base && base->uLow > 0)
                    row["share"] = cut.probability / base->uLow;
                else
                    row["share"] = py::none();
                row["cuts_off"] = off;
                result.append(row);
            }
            return result;
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("max_size") = py::none(), py::arg("timeout") = py::none(),
        py::arg("p_attribute") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(),
        "The minimal cut sets, smallest and most probable first (up to max_size members; by "
        "default the smallest size and one more): a list of dicts with links (their keys), sites, "
        "size, probability, share (of 1 - R; None beyond the exact engines' reach) and cuts_off "
        "(the sites parted from the terminals' "
        "main side), as the command line's cuts --json.");

    m.def(
        "augment",
        [](py::object graph, std::optional<double> p, py::object terminals, py::object candidates,
           std::optional<double> newP, std::optional<double> requirement,
           std::optional<double> timeout, std::optional<std::string> pAttribute,
           std::optional<double> siteP, std::optional<std::string> siteAttribute,
           py::object groups) {
            Loaded loaded =
                LoadNetwork(graph, MakeInputs(p, pAttribute, siteP, siteAttribute, terminals));
            const std::vector<Group> shared = GroupsOf(loaded, groups);
            if (newP)
                Probability(py::float_(*newP), "new_p");
            if (requirement)
                Probability(py::float_(*requirement), "requirement");
            // The reliability of candidates without their own: new_p if given, else the value that
            // all links share. Links at 0.9 and 0.9 give 0.9; links at 0.9 and 0.8 give none, and
            // each candidate must then bring its own.
            std::optional<double> common = newP;
            if (!newP && !loaded.net.links.empty()) {
                const double first = loaded.net.links.front().p;
                common = std::all_of(loaded.net.links.begin(), loaded.net.links.end(),
                                     [first](const Link& l) { return l.p == first; })
                             ? std::optional(first)
                             : std::nullopt;
            }
            std::vector<NewLink> links;
            bool byCost = false;
            if (candidates.is_none()) {
                // The option's name in the message is turned into new_p by the module's exception
                // translator.
                if (!common)
                    throw AppError(
                        "the links' reliabilities differ: give the new links' p with "
                        "--new-p");
                links = UnlinkedPairs(loaded.net, *common);
            } else {
                for (py::handle item : candidates) {
                    const py::tuple row = py::tuple(py::reinterpret_borrow<py::object>(item));
                    if (row.size() < 2 || row.size() > 4)
                        throw AppError("a candidate is (u, v), (u, v, p) or (u, v, p, cost), not " +
                                       Text(py::repr(item)));
                    // The ends are looked up in index and not through SiteOf, which would add an
                    // unknown name as a new site while net.vertexCount stays as it was.
                    for (int end = 0; end < 2; ++end)
                        if (!loaded.index.contains(row[end]))
                            throw AppError("candidate " + Text(py::repr(item)) + ": " +
                                           Text(py::repr(row[end])) +
                                           " is not a site of the network");
                    NewLink link;
                    link.u = loaded.index[row[0]].cast<std::uint32_t>();
                    link.v = loaded.index[row[1]].cast<std::uint32_t>();
                    if (link.u == link.v)
                        throw AppError("candidate " + Text(py::repr(item)) +
                                       " joins a site to itself");
                    const std::string where = "candidate " + Text(py::repr(item));
                    // None in the third place counts as not given, so (u, v, None, 5) sets a cost
                    // and still takes the common p.
                    if (row.size() >= 3 && !row[2].is_none())
                        link.p = Probability(row[2], where);
                    else if (common)
                        link.p = *common;
                    else
                        throw AppError(where + " has no p: give it or --new-p");
                    if (row.size() == 4) {
                        link.cost = row[3].cast<double>();
                        // The negated test refuses NaN and 0 together. The cost is divided by
                        // later, so 0 must not pass.
                        if (!(link.cost > 0) || std::isinf(link.cost))
                            throw AppError(where + " has cost " + FloatToStr(link.cost) +
                                           ": give a number above 0");
                        // One candidate with a cost switches the whole ranking to gain per cost;
                        // candidates without one then count with the cost that NewLink starts
                        // with.
                        byCost = true;
                    }
                    links.push_back(link);
                }
            }
            // Reached with an empty candidates list, or by default when every pair of sites is
            // linked already.
            if (links.empty())
                throw AppError("no candidate links");
            // Just one of the two is filled: the plan when there is a requirement, the table
            // otherwise. The reading below must make the same choice.
            AugmentTable table;
            AugmentPlan plan;
            RunAnalysis(timeout, [&](const RunControl& control) {
                if (requirement) {
                    plan = GreedyAugmentation(loaded.net, links, *requirement, byCost, control,
                                              shared);
                    if (plan.interrupted)
                        throw Stopped();
                } else {
                    table = AugmentedReliabilities(loaded.net, links, byCost, control, shared);
                    if (table.interrupted)
                        throw Stopped();
                }
            });
            const auto row = [&](const AugmentRow& r) {
                py::dict d;
                d["from"] = loaded.names[r.link.u];
                d["to"] = loaded.names[r.link.v];
                d["p"] = r.link.p;
                d["reliability"] = r.value.rLow;
                d["unreliability"] = r.value.uLow;
                d["gain"] = r.gain;
                if (byCost) {
                    d["cost"] = r.link.cost;
                    // A gain of 0.03 at cost 2 shows as 0.015.
                    d["gain_per_cost"] = r.gain / r.link.cost;
                }
                return d;
            };
            py::dict result;
            const Bounds base = requirement ? plan.base : table.base;
            result["reliability"] = base.rLow;
            result["unreliability"] = base.uLow;
            py::list rows;
            for (const AugmentRow& r : requirement ? plan.steps : table.rows)
                rows.append(row(r));
            result[requirement ? "added" : "candidates"] = rows;
            if (requirement)
                result["reached"] = plan.reached;
            return result;
        },
        py::arg("graph"), py::arg("p") = py::none(), py::arg("terminals") = py::none(),
        py::arg("candidates") = py::none(), py::arg("new_p") = py::none(),
        py::arg("requirement") = py::none(), py::arg("timeout") = py::none(),
        py::arg("p_attribute") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "R with each candidate link added ((u, v), (u, v, p) or (u, v, p, cost); by default every "
        "pair of sites without a link at new_p, else the links' common p), largest gain (per cost) "
        "first: a dict with reliability, unreliability and candidates; with requirement, the links "
        "a greedy choice adds to reach it (added) and whether it is reached, as the command line's "
        "augment --json.");

    m.def(
        "polynomial",
        [](py::object graph, py::object terminals, std::optional<double> timeout) {
            // The counts do not depend on p: every link is read at 1/2.
            const Loaded loaded = LoadNetwork(
                graph, MakeInputs(0.5, std::nullopt, std::nullopt, std::nullopt, terminals));
            std::vector<Count> counts;
            RunAnalysis(timeout, [&](const RunControl& control) {
                counts = ReliabilityPolynomial(loaded.net, control);
            });
            // The counts go over as decimal text into Python's own int, so one too large for a
            // 64-bit number keeps all its digits.
            const py::object integer = py::module_::import("builtins").attr("int");
            py::list result;
            for (const Count& count : counts)
                result.append(integer(CountText(count)));
            return result;
        },
        py::arg("graph"), py::arg("terminals") = py::none(), py::arg("timeout") = py::none(),
        "The reliability polynomial's counts N_0 .. N_m as Python ints: N_k is the number of "
        "connected spanning subgraphs with k of the m links (with terminals, of subgraphs that "
        "join them), so that R(p) = sum N_k p^k (1 - p)^(m - k), as the command line's "
        "polynomial.");

    m.def(
        "curve",
        [](py::object graph, py::object ps, py::object terminals, std::optional<double> timeout,
           std::optional<double> siteP, std::optional<std::string> siteAttribute,
           py::object groups) {
            // The values are read here, with the GIL held, since the run cannot walk a Python
            // iterable. A bad one is refused before the graph is read.
            std::vector<double> points;
            for (py::handle value : ps)
                points.push_back(Probability(value, "p"));
            // Links need some reliability to be read at all; 0.5 fills the place, and the run puts
            // each common value of ps in its stead.
            Loaded loaded =
                LoadNetwork(graph, MakeInputs(0.5, std::nullopt, siteP, siteAttribute, terminals));
            const std::vector<Group> shared = GroupsOf(loaded, groups);
            std::vector<double> values;
            RunAnalysis(timeout, [&](const RunControl& control) {
                // One point at a time, from p to p, so the values come back in the order of ps,
                // repeats included, and the points need not be evenly spaced.
                for (double p : points) {
                    const auto one =
                        shared.empty() ? ReliabilityCurve(loaded.net, p, p, 1, control)
                                       : GroupedCurve(loaded.net, shared, {p}, control);
                    // A point left undone ends the whole call; the values already found are not
                    // returned.
                    if (!one.front().done)
                        throw Stopped();
                    values.push_back(one.front().value.rLow);
                }
            });
            return values;
        },
        py::arg("graph"), py::arg("ps"), py::arg("terminals") = py::none(),
        py::arg("timeout") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "R at each common link reliability in ps (a list or a numpy array), as a list; groups "
        "keep their own p.");

    m.def(
        "threshold",
        [](py::object graph, double requirement, py::object terminals,
           std::optional<double> timeout, std::optional<double> siteP,
           std::optional<std::string> siteAttribute, py::object groups) {
            Loaded loaded =
                LoadNetwork(graph, MakeInputs(0.5, std::nullopt, siteP, siteAttribute, terminals));
            const std::vector<Group> shared = GroupsOf(loaded, groups);
            Threshold t;
            RunAnalysis(timeout, [&](const RunControl& control) {
                t = shared.empty() ? ThresholdReliability(loaded.net, requirement, control)
                                   : GroupedThreshold(loaded.net, shared, requirement, control);
                // An interrupted search has not narrowed p down to the promised precision, so its
                // p is not returned.
                if (t.interrupted)
                    throw Stopped();
            });
            return t.p;
        },
        py::arg("graph"), py::arg("requirement"), py::arg("terminals") = py::none(),
        py::arg("timeout") = py::none(), py::arg("site_p") = py::none(),
        py::arg("site_attribute") = py::none(), py::arg("groups") = py::none(),
        "The smallest common link reliability p (to 1e-9) with R(p) >= requirement; groups keep "
        "their own p.");

    m.def(
        "read",
        [](const std::string& path, std::optional<double> p,
           std::optional<std::string> pAttribute) {
            // A file name passed on as a C string would end at the NUL, and another file than the
            // one named could be opened.
            if (path.find('\0') != std::string::npos)
                throw AppError("path holds a NUL character: '" + QuotedToken(path) + "'");
            NetworkSource source;
            source.file = path;
            // The source takes p as text, so the number is written out and read again.
            if (p)
                source.p = FloatToStr(*p);
            source.pAttribute = pAttribute;
            // Runs on the caller's thread with the GIL held, unlike the analyses, so a Ctrl-C
            // takes effect after the file has been read.
            const NamedNetwork named = LoadNamedNetwork(source, std::cin);
            py::list edges;
            // The tuples have the form that the other functions take as an edge list. A site
            // without links appears in none of them, so it is lost when the list is passed on.
            for (const Link& link : named.network.links)
                edges.append(py::make_tuple(named.names[link.u], named.names[link.v], link.p));
            return edges;
        },
        py::arg("path"), py::arg("p") = py::none(), py::arg("p_attribute") = py::none(),
        "The links of a network file (text form, edge list, GML, GraphML, Pajek) as (u, v, p) "
        "tuples with the sites' names.");
}
