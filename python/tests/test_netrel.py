"""The Python module against the command-line tool, against brute force over networkx
subgraphs, and on bad input."""

import itertools
import json
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import networkx as nx
import numpy
import pytest

import netrel

CLI = os.environ.get("NETREL_CLI", "build/netrel-cli")


def brute_force(graph, p, terminals=None):
    """R_K by going through every state of the links (p on every edge)."""
    nodes = list(graph.nodes)
    terminals = nodes if terminals is None else list(terminals)
    edges = list(graph.edges)
    total = 0.0
    for states in itertools.product([True, False], repeat=len(edges)):
        working = nx.Graph()
        working.add_nodes_from(nodes)
        working.add_edges_from(e for e, up in zip(edges, states) if up)
        chance = 1.0
        for up in states:
            chance *= p if up else 1 - p
        if all(nx.has_path(working, terminals[0], t) for t in terminals[1:]):
            total += chance
    return total


def random_graphs(count, seed):
    rng = random.Random(seed)
    while count > 0:
        n = rng.randint(2, 7)
        graph = nx.gnm_random_graph(n, rng.randint(n - 1, min(11, n * (n - 1) // 2)),
                                    seed=rng.randint(0, 10**6))
        if graph.number_of_edges() > 0:
            count -= 1
            yield graph


def test_matches_brute_force_all_terminal_and_two_terminal():
    for graph in random_graphs(40, 7):
        exact = brute_force(graph, 0.8)
        result = netrel.reliability(graph, p=0.8)
        assert result.exact
        assert result.reliability == pytest.approx(exact, abs=1e-12)
        assert result.unreliability == pytest.approx(1 - exact, abs=1e-12)
        a, b = list(graph.nodes)[:2]
        two = netrel.reliability(graph, p=0.8, terminals=[a, b])
        assert two.reliability == pytest.approx(brute_force(graph, 0.8, [a, b]), abs=1e-12)


def test_matches_the_command_line_tool(tmp_path):
    graph = nx.random_regular_graph(3, 12, seed=4)
    for u, v in graph.edges:
        graph.edges[u, v]["avail"] = 0.9 + 0.001 * (u + v)
    for x in graph.nodes:
        graph.nodes[x]["up"] = 0.99
    path = tmp_path / "net.gml"
    nx.write_gml(graph, path, stringizer=str)
    run = subprocess.run([CLI, "reliability", str(path), "--p-attribute", "avail",
                          "--site-p-attribute", "up", "--terminals", "0,5,7", "--json"],
                         capture_output=True, text=True, check=True)
    tool = json.loads(run.stdout)
    mine = netrel.reliability(graph, p_attribute="avail", site_attribute="up",
                              terminals=[0, 5, 7])
    assert mine.reliability == pytest.approx(tool["reliability"], abs=1e-12)
    assert mine.unreliability == pytest.approx(tool["unreliability"], rel=1e-9)
    edges = netrel.read(str(path), p_attribute="avail")
    assert len(edges) == graph.number_of_edges()
    assert netrel.reliability(edges).reliability == pytest.approx(
        netrel.reliability(graph, p_attribute="avail").reliability, abs=1e-12)


def test_reliability_below_the_floats_range_comes_whole_as_text(tmp_path):
    # A path of 3,000 sites at 1/2 has R = 2^-2999: 0.0 as a float, whole in decimal, as the
    # command line's JSON writes it.
    path = nx.path_graph(3000)
    result = netrel.reliability(path, p=0.5)
    assert result.exact and result.reliability == 0.0
    assert result.reliability_text == "1.625709725111547e-903"
    edges = tmp_path / "path.edges"
    edges.write_text("".join(f"{u + 1} {v + 1}\n" for u, v in path.edges))
    run = subprocess.run([CLI, "reliability", str(edges), "-p", "0.5", "--json"],
                         capture_output=True, text=True, check=True)
    assert json.loads(run.stdout, parse_float=str)["reliability"] == result.reliability_text
    ring = netrel.reliability(nx.cycle_graph(5), p=0.9)
    assert ring.reliability_text == repr(ring.reliability)  # in range: the float's own text
    # The pairs' rows carry the same text, as the command line's pairs --json rows do.
    rows = {(row["from"], row["to"]): row
            for row in netrel.pairs(path, p=0.5, terminals=[0, 1000, 2999])}
    assert rows[(0, 2999)]["reliability"] == 0.0
    assert rows[(0, 2999)]["reliability_text"] == result.reliability_text
    assert rows[(0, 1000)]["reliability_text"] == repr(0.5 ** 1000)


def test_pairs_match_brute_force_and_the_command_line_tool(tmp_path):
    # A square with a chord, a pendant path and a bridge to a triangle: eight sites, shared
    # sweeps within blocks, products along the path between them.
    graph = nx.Graph([(1, 2), (2, 3), (3, 4), (4, 1), (1, 3), (4, 5), (5, 6),
                      (3, 7), (7, 8), (8, 9), (9, 7)])
    pairs = netrel.pairs(graph, p=0.9)
    assert len(pairs) == 9 * 8 // 2
    assert [row["reliability"] for row in pairs] == sorted(row["reliability"] for row in pairs)
    for row in pairs[:6] + pairs[-3:]:
        exact = brute_force(graph, 0.9, [row["from"], row["to"]])
        assert row["reliability"] == pytest.approx(exact, abs=1e-12)
        assert row["unreliability"] == pytest.approx(1 - exact, abs=1e-12)
    path = tmp_path / "net.edges"
    path.write_text("".join(f"{u} {v}\n" for u, v in graph.edges))
    tool = json.loads(subprocess.run([CLI, "pairs", str(path), "-p", "0.9", "--json"],
                                     capture_output=True, text=True, check=True).stdout)
    assert [(str(row["from"]), str(row["to"]), row["reliability"]) for row in pairs] == [
        (row["from"], row["to"], row["reliability"]) for row in tool["pairs"]]
    named = netrel.pairs(graph, p=0.9, terminals=[2, 6, 8])
    assert {(row["from"], row["to"]) for row in named} == {(2, 6), (2, 8), (6, 8)}
    with pytest.raises(ValueError, match="name the sites with terminals"):
        netrel.pairs(nx.path_graph(61), p=0.9)


def test_cuts_and_augment_match_the_command_line_tool(tmp_path):
    # A square with a chord and a spur: the spur's link, then the pairs that isolate a site.
    graph = nx.Graph([(1, 2), (2, 3), (3, 4), (4, 1), (1, 3), (4, 5)])
    path = tmp_path / "net.edges"
    path.write_text("".join(f"{u} {v}\n" for u, v in graph.edges))

    def tool(*arguments):
        return json.loads(subprocess.run([CLI, *arguments, str(path), "-p", "0.9", "--json"],
                                         capture_output=True, text=True, check=True).stdout)

    cuts = netrel.cuts(graph, p=0.9)
    assert cuts[0]["links"] == [(4, 5)] and cuts[0]["cuts_off"] == [5]
    expected = tool("cuts")["cuts"]
    assert [(row["size"], row["probability"], row["share"]) for row in cuts] == [
        (row["size"], row["probability"], row["share"]) for row in expected]
    assert [sorted(map(str, row["cuts_off"])) for row in cuts] == [
        sorted(row["cuts_off"]) for row in expected]
    # A cut's share is its probability over 1 - R.
    assert cuts[0]["share"] == pytest.approx(0.1 / (1 - brute_force(graph, 0.9)), rel=1e-12)

    added = netrel.augment(graph, p=0.9)
    expected = tool("augment")
    assert added["reliability"] == expected["reliability"]
    assert [(str(row["from"]), str(row["to"]), row["reliability"])
            for row in added["candidates"]] == [
        (row["from"], row["to"], row["reliability"]) for row in expected["candidates"]]
    for row in added["candidates"]:
        bigger = nx.Graph(graph)
        bigger.add_edge(row["from"], row["to"])
        assert row["reliability"] == pytest.approx(brute_force(bigger, 0.9), abs=1e-12)
    plan = netrel.augment(graph, p=0.9, requirement=0.99)
    assert plan["reached"] and plan["added"][-1]["reliability"] >= 0.99
    costed = netrel.augment(graph, p=0.9, candidates=[(5, 2, 0.9, 4.0), (5, 1, 0.9, 1.0)])
    assert costed["candidates"][0]["to"] == 1 and "gain_per_cost" in costed["candidates"][0]
    with pytest.raises(ValueError, match="'Rome' is not a site"):
        netrel.augment(graph, p=0.9, candidates=[(5, "Rome")])
    with pytest.raises(ValueError, match="max_size must be a whole number"):
        netrel.cuts(graph, p=0.9, max_size=0)


def test_polynomial_counts_are_exact_python_ints(tmp_path):
    # K4: 16 spanning trees, 15 connected subgraphs of 4 links, 6 of 5, 1 of 6.
    counts = netrel.polynomial(nx.complete_graph(4))
    assert counts == [0, 0, 0, 16, 15, 6, 1]
    # The 8x8 grid's counts pass 2^64: kept whole, and as the command line prints them.
    grid = nx.grid_2d_graph(8, 8)
    counts = netrel.polynomial(grid)
    assert max(counts) > 2**64 and all(isinstance(c, int) for c in counts)
    index = {node: k + 1 for k, node in enumerate(grid.nodes)}
    path = tmp_path / "grid.edges"
    path.write_text("".join(f"{index[u]} {index[v]}\n" for u, v in grid.edges))
    tool = json.loads(subprocess.run([CLI, "polynomial", str(path), "--json"],
                                     capture_output=True, text=True, check=True).stdout)
    assert counts == [int(c) for c in tool["coefficients"]]
    total = json.loads(subprocess.run([CLI, "polynomial", str(path), "--sum", "--json"],
                                      capture_output=True, text=True, check=True).stdout)
    assert sum(counts) == int(total["subgraphs"])
    # Terminals: the subgraphs that join them.
    path_graph = nx.path_graph(3)
    assert netrel.polynomial(path_graph, terminals=[0, 1]) == [0, 1, 1]


def test_reliability_estimates_beyond_exact_reach_as_the_command_line_does(tmp_path):
    # The 30x30 grid's frontier is too wide for the exact engines: both estimate it, with the
    # same seed, defaults and note.
    grid = nx.grid_2d_graph(30, 30)
    index = {node: k + 1 for k, node in enumerate(grid.nodes)}
    path = tmp_path / "grid.edges"
    path.write_text("".join(f"{index[u]} {index[v]}\n" for u, v in grid.edges))
    tool = json.loads(subprocess.run([CLI, "reliability", str(path), "-p", "0.999", "--json"],
                                     capture_output=True, text=True, check=True).stdout)
    result = netrel.reliability(grid, p=0.999)
    assert not result.exact and result.engine == tool["engine"] == "turnip"
    assert result.reliability == tool["reliability"]
    assert (result.lower, result.upper) == (tool["lower"], tool["upper"])
    assert result.samples == tool["samples"]
    assert result.notes == tool["notes"]
    assert "frontier is wider than" in result.notes[0]
    # An exact engine asked for by name is refused instead.
    with pytest.raises(ValueError, match="frontier"):
        netrel.reliability(grid, p=0.999, engine="frontier")
    # Within reach: exact, without a note.
    small = netrel.reliability(nx.grid_2d_graph(4, 4), p=0.999)
    assert small.exact and small.notes == []
    # The decision likewise: a sequential test by sampling, as decide --engine auto.
    for requirement, answer in ((0.99999, True), (0.999999, False)):
        tool = subprocess.run([CLI, "decide", str(path), "-p", "0.999", "--engine", "auto",
                               "--requirement", str(requirement)], capture_output=True, text=True)
        assert tool.returncode == (0 if answer else 1), tool.stderr
        assert netrel.decide(grid, requirement, p=0.999) is answer


def test_estimate_notes_are_the_command_lines(tmp_path):
    # A fixed sample count that leaves few effective samples: the same notes in both.
    graph = nx.dodecahedral_graph()
    path = tmp_path / "d.edges"
    path.write_text("".join(f"{u + 1} {v + 1}\n" for u, v in graph.edges))
    tool = json.loads(subprocess.run(
        [CLI, "estimate", str(path), "-p", "0.999", "--samples", "64", "--sample-all", "--json"],
        capture_output=True, text=True, check=True).stdout)
    result = netrel.estimate(graph, p=0.999, samples=64, sample_all=True)
    assert result.reliability == tool["reliability"]
    assert result.notes == tool["notes"]
    assert any("effective samples" in note for note in result.notes)


def test_terminal_estimates_choose_the_cut_sampler_as_the_command_line_does(tmp_path):
    # Two terminals on the dodecahedron at 0.999: the cut sampler, without being asked, with
    # the same estimate, relative variance and note; asked for, the turnip.
    graph = nx.dodecahedral_graph()
    path = tmp_path / "d.edges"
    path.write_text("".join(f"{u + 1} {v + 1}\n" for u, v in graph.edges))
    exact = netrel.reliability(graph, p=0.999, terminals=[0, 15]).unreliability
    tool = json.loads(subprocess.run(
        [CLI, "estimate", str(path), "-p", "0.999", "--terminals", "1,16", "--sample-all",
         "--json"], capture_output=True, text=True, check=True).stdout)
    result = netrel.estimate(graph, p=0.999, terminals=[0, 15], sample_all=True)
    assert result.engine == tool["engine"] == "cuts"
    assert result.reliability == tool["reliability"]
    assert result.relative_variance == tool["relative_variance"] < 1
    assert result.notes == tool["notes"]
    assert result.unreliability == pytest.approx(exact, rel=0.05)  # 1 % asked, at 95 %
    turnip = netrel.estimate(graph, p=0.999, terminals=[0, 15], sample_all=True, samples=512,
                             sampler="turnip")
    assert turnip.engine == "turnip"
    with pytest.raises(ValueError, match="turnip, crude or cuts"):
        netrel.estimate(graph, p=0.999, sampler="magic")


def test_report_writes_the_command_lines_page(tmp_path):
    graph = nx.Graph()
    graph.add_edges_from([("Hub", "B"), ("B", "C"), ("C", "Hub"), ("C", "Spur")])
    pos = {"Hub": (0, 0), "B": (2, 1), "C": (1, 2), "Spur": (3, 3)}
    page = tmp_path / "spur.html"
    result = netrel.report(graph, str(page), p=0.99, requirement=0.99, title="spur", pos=pos)
    assert result.exact
    assert result.reliability == pytest.approx(0.99 * (1 - 3e-4 + 2e-6), rel=1e-14)
    assert result.reliability == netrel.reliability(graph, p=0.99).reliability
    html = page.read_text()
    for part in ("<title>Reliability of spur</title>", "<section id=\"links\">",
                 "<section id=\"cuts\">", "<section id=\"map\">", "<td>C - Spur</td>",
                 "<strong>not met</strong>", "Every figure is exact."):
        assert part in html, part
    # The curve is drawn by the plot module when it is found beside the module, else listed.
    assert "<figure>\n<svg" in html or "The curve is not drawn" in html
    with pytest.raises(ValueError, match="output must name an .html file"):
        netrel.report(graph, str(tmp_path / "page.txt"), p=0.99)
    with pytest.raises(ValueError, match="pos of site"):
        netrel.report(graph, str(page), p=0.99, pos={"Hub": (1, 2, 3)})
    # Beyond exact reach: the estimate reliability gives, and a page that says what it leaves out.
    grid = nx.grid_2d_graph(30, 30)
    big = netrel.report(grid, str(tmp_path / "grid.html"), p=0.999)
    same = netrel.reliability(grid, p=0.999)
    assert not big.exact and big.engine == "turnip"
    assert (big.reliability, big.lower, big.upper, big.notes) == \
        (same.reliability, same.lower, same.upper, same.notes)
    assert "Not computed: importances need exact values" in (tmp_path / "grid.html").read_text()


def test_groups_take_their_members_down_together(tmp_path):
    # A ring whose opposite links share a duct: R = p_duct * R(ring), as the tool says.
    ring = [("a", "b"), ("b", "c"), ("c", "d"), ("d", "a")]
    duct = {"duct": (0.99, [("a", "b"), ("d", "c")])}
    result = netrel.reliability(ring, p=0.9, groups=duct)
    assert result.exact
    assert result.reliability == pytest.approx(0.99 * (0.9**4 + 4 * 0.9**3 * 0.1), rel=1e-14)
    path = tmp_path / "ring.edges"
    path.write_text("1 2\n2 3\n3 4\n4 1\n")
    table = tmp_path / "duct.csv"
    table.write_text("duct,0.99,1,2\nduct,0.99,3,4\n")
    tool = json.loads(subprocess.run([CLI, "reliability", str(path), "-p", "0.9", "--json",
                                      "--groups", str(table)],
                                     capture_output=True, text=True, check=True).stdout)
    assert result.reliability == tool["reliability"]
    # A site in a group; the same groups when sampling.
    powered = netrel.reliability(ring, p=0.9, groups={"power": (0.999, ["b"]), **duct})
    assert powered.reliability == pytest.approx(0.999 * result.reliability, rel=1e-14)
    for sampler in ("turnip", "crude"):
        sampled = netrel.estimate(ring, p=0.9, groups=duct, samples=50000, sampler=sampler)
        assert sampled.engine == ("permutation" if sampler == "turnip" else "crude")
        assert sampled.lower <= result.reliability <= sampled.upper
    page = tmp_path / "ring.html"
    written = netrel.report(ring, str(page), p=0.9, groups=duct)
    assert written.reliability == result.reliability
    assert "<section id=\"groups\">" in page.read_text()
    for groups, message in (({"duct": (0.99, [("a", "c")])}, "neither a site nor a pair"),
                            ({"duct": (1.5, [("a", "b")])}, "outside 0 to 1"),
                            ([("a", "b")], "groups is a dict")):
        with pytest.raises(ValueError, match=message):
            netrel.reliability(ring, p=0.9, groups=groups)


def test_analyses_take_groups():
    # The ring with its duct: pairs, the curve, the threshold and the decision agree with
    # reliability on the same groups; importance keys each group by its name.
    ring = [("a", "b"), ("b", "c"), ("c", "d"), ("d", "a")]
    duct = {"duct": (0.99, [("a", "b"), ("d", "c")])}
    for row in netrel.pairs(ring, p=0.9, groups=duct):
        alone = netrel.reliability(ring, p=0.9, groups=duct, terminals=[row["from"], row["to"]])
        assert row["reliability"] == pytest.approx(alone.reliability, abs=1e-15)
    ring_r = lambda p: 0.99 * (p**4 + 4 * p**3 * (1 - p))
    assert netrel.curve(ring, [0.8, 0.9], groups=duct) == pytest.approx(
        [ring_r(0.8), ring_r(0.9)], abs=1e-15)
    p = netrel.threshold(ring, 0.9, groups=duct)
    assert ring_r(p) >= 0.9 > ring_r(p - 2e-9)
    assert netrel.decide(ring, 0.94, p=0.9, groups=duct) is False  # 0.938 with the duct
    assert netrel.decide(ring, 0.94, p=0.9) is True
    importance = netrel.importance(ring, p=0.9, groups=duct)
    # The duct never failing gives R(ring); failed, the ring is in two parts.
    assert importance["duct"] == pytest.approx(ring_r(0.9) / 0.99, abs=1e-14)
    with pytest.raises(ValueError, match="named like a site"):
        netrel.importance(ring, p=0.9, terminals=["a", "c"], groups={"a": (0.9, [("a", "b")])})


def test_keeps_the_names_of_sites_and_links():
    ring = [("Paris", "Lyon", 0.9), ("Lyon", (4, 2), 0.8), ((4, 2), "Paris", 0.7)]
    importance = netrel.importance(ring)
    assert set(importance) == {("Paris", "Lyon"), ("Lyon", (4, 2)), ((4, 2), "Paris")}
    # A link of a triangle matters when exactly one of the other two works.
    assert importance[("Paris", "Lyon")] == pytest.approx(1 - 0.2 * 0.3 - 0.8 * 0.7, abs=1e-12)
    with_sites = netrel.importance(ring, terminals=["Paris", "Lyon"], site_p=0.99)
    assert with_sites["Paris"] > with_sites[(4, 2)] > 0


def test_estimate_decide_curve_and_threshold(tmp_path):
    graph = nx.petersen_graph()
    exact = netrel.reliability(graph, p=0.9).reliability
    estimate = netrel.estimate(graph, p=0.9, samples=20000, seed=1, sample_all=True)
    assert not estimate.exact
    assert estimate.lower <= exact <= estimate.upper
    # The same estimate as the command line's, with what its interval rests on.
    path = tmp_path / "petersen.edges"
    path.write_text("".join(f"{u + 1} {v + 1}\n" for u, v in graph.edges))
    tool = json.loads(subprocess.run(
        [CLI, "estimate", str(path), "-p", "0.9", "--samples", "20000", "--seed", "1",
         "--sample-all", "--json"], capture_output=True, text=True, check=True).stdout)
    assert estimate.samples == tool["samples"] == 20224
    assert estimate.effective_samples == tool["effective_samples"]
    assert (estimate.lower, estimate.upper) == (tool["lower"], tool["upper"])
    assert netrel.decide(graph, exact - 1e-9, p=0.9) is True
    assert netrel.decide(graph, exact + 1e-9, p=0.9) is False
    ps = numpy.linspace(0.5, 1, 6)
    values = netrel.curve(graph, ps)
    assert values[-1] == 1
    assert values[3] == pytest.approx(netrel.reliability(graph, p=ps[3]).reliability, abs=1e-12)
    p = netrel.threshold(graph, 0.99)
    assert netrel.reliability(graph, p=p).reliability >= 0.99
    assert netrel.reliability(graph, p=p - 1e-6).reliability < 0.99


@pytest.mark.parametrize("call, message", [
    (lambda: netrel.reliability([(1, 2)], p=1.5), "outside 0 to 1"),
    (lambda: netrel.reliability([(1, 2)]), "no reliability"),
    (lambda: netrel.reliability([(1, 2, "high")]), "not a number"),
    (lambda: netrel.reliability([(1, 2, 3, 4)], p=0.5), "an edge is (u, v) or (u, v, p)"),
    (lambda: netrel.reliability([], p=0.5), "no site"),
    (lambda: netrel.reliability([(1, 2)], p=0.5, terminals=[3]), "terminal 3 is not a site"),
    (lambda: netrel.reliability([(1, 2)], p=0.5, terminals=[]), "terminals names no site"),
    (lambda: netrel.reliability([(1, 2)], p=0.5, engine="magic"), "engine must be auto"),
    (lambda: netrel.reliability([(1, 2)], p=0.5, site_p=2), "outside 0 to 1"),
    (lambda: netrel.estimate([(1, 2)], p=0.5, samples=0), "samples must be a whole number"),
    (lambda: netrel.read("/nonexistent/net.gml"), "cannot read"),
    (lambda: netrel.read("net\x00.gml"), "path holds a NUL character"),
    (lambda: netrel.reliability([(1, 2), (2, 3)], p=0.5, terminals=[1, 3], engine="factoring"),
     "all-terminal: it takes no terminals and no failing sites; use engine auto"),
])
def test_bad_input_raises_value_error_with_the_tools_message(call, message):
    with pytest.raises(ValueError, match=None) as raised:
        call()
    assert message in str(raised.value)
    assert "--" not in str(raised.value)


def test_reads_graphs_as_the_tool_does(tmp_path):
    # Opposite arcs are one link, with the tool's note as a warning: R = 0.5 * 0.5.
    with pytest.warns(UserWarning, match="opposite arcs merged into one link"):
        directed = netrel.reliability(nx.DiGraph([(0, 1), (1, 0), (1, 2)]), p=0.5)
    assert directed.reliability == pytest.approx(0.25, abs=1e-15)
    path = tmp_path / "arcs.edges"
    path.write_text("1 2\n2 1\n2 3\n")
    # Parallel links of a multigraph keep one importance each, keyed with their keys.
    multi = nx.MultiGraph()
    multi.add_edge("a", "b", key="x", r=0.9)
    multi.add_edge("a", "b", key="y", r=0.5)
    multi.add_edge("b", "c", key="z", r=0.9)
    importance = netrel.importance(multi, p_attribute="r")
    assert set(importance) == {("a", "b", "x"), ("a", "b", "y"), ("b", "c", "z")}
    assert importance[("a", "b", "x")] == pytest.approx(0.5 * 0.9, abs=1e-12)
    assert importance[("a", "b", "y")] == pytest.approx(0.1 * 0.9, abs=1e-12)
    # A terminal named by a string is one site, not its letters.
    ring = [("New York", "Boston"), ("Boston", "Albany"), ("Albany", "New York")]
    alone = netrel.reliability(ring, p=0.9, terminals="New York", site_p=0.99)
    assert alone.reliability == pytest.approx(0.99, abs=1e-15)
    assert netrel.__version__ == subprocess.run(
        [CLI, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]


def test_ctrl_c_stops_a_long_run_with_keyboard_interrupt():
    script = textwrap.dedent("""
        import networkx as nx, netrel, sys
        print("ready", flush=True)
        try:
            netrel.reliability(nx.grid_2d_graph(14, 14), p=0.9, terminals=[(0, 0), (13, 13)],
                               engine="frontier")
        except KeyboardInterrupt as stop:
            print("interrupted:", stop, flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(1)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    assert "interrupted: stopped: R lies between" in out
