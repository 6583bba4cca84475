// What the two modes of the band cut share: the neighbour's border run, the
// frame that unrolls the cylinder into (along, across) coordinates with the
// border running along, the band's span, depth sign and border level, and the
// two sides walked away from the border ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/facet/freeform/band_cut.hpp"

namespace qel::facet::band {

struct Rect {
    double along = 0;
    double across = 0;
};

struct BandCut {
    Polyhedron& p;
    Id face = 0, n = 0;
    step::Cylinder cyl;
    const EdgeFaces& map;
    double d = 0, t = 0;
    const OnSurfaceTest& test;
    double L = 0;
    bool trace = false;

    // The frame: two unit vectors across the axis, the angle of the growing
    // face's middle, and whether the border runs around the axis.
    step::Vec3 b1{}, b2{};
    double theta0 = 0;
    bool along_v = false;

    // n's loop: use i runs from nodes[i] to nodes[i + 1]; the border run is
    // the c uses from s, ending at node e.
    step::Loop uses{};
    std::vector<Id> nodes{};
    std::size_t m = 0, s = 0, c = 0, e = 0;
    double lo = 0, hi = 0, width = 0;
    double sigma = 1, level = 0;
    std::vector<std::size_t> side0{}, side1{};

    Rect point_rect(const step::Vec3& q) const;
    Rect node_rect(Id v) const;
    Rect triangle_rect(Id tri) const;
    step::Vec3 rect_point(double along, double across) const;
    double depth(double across) const { return (across - level) * sigma; }
    double node_depth(Id v) const { return depth(node_rect(v).across); }
    std::size_t offset(std::size_t q) const { return (q + m - s) % m; }
    bool run_node(std::size_t q) const { return offset(q) <= c; }
    bool run_use(std::size_t q) const { return offset(q) < c; }
    Id start_node() const { return nodes[s]; }
    Id end_node() const { return nodes[e]; }
    // The straight edge between a and b, or a new arc about the axis from a to b.
    step::EdgeUse side_edge(Id a, Id b, bool around);
    // "rect {face}->{n}: ", the start of every trace line of the band cut.
    std::string rect_prefix() const;
    // "rect {face}->{n}: {reason}" on standard error when the trace is on.
    void trace_rect(std::string_view reason) const;
};

std::optional<Id> depth_mode(BandCut& b);
std::optional<Id> through_mode(BandCut& b);

}  // namespace qel::facet::band
