// Reads a STEP file with OpenCASCADE, with read-time repair switched off so
// that the file is judged as written, and prints one "key value" line per fact:
//   read 0|1            the file parsed and transferred into a shape
//   load_fails N        entities the reader failed to load (bad syntax or arguments)
//   pcurves_added N     edge curves on a face the file left out, made by projection
//   uncertainty U       the distance the file declares its geometry accurate to
//   max_tolerance T     the largest vertex or edge tolerance once the curves on
//                       faces are in place (each covers its own projection's error)
//   solids N, shells N, faces N
//   voids N             shells of a solid beyond its first (its cavities)
//   free_edges N        edges used by one face only (a seam counts twice)
//   open_shells N       shells with a free edge
//   closed 0|1          every shell has no free edge
//   unclosed_loops N    face loops where an edge does not end where the next begins
//   pinched_loops N     face loops that pass one vertex twice, not along a seam
//                       or closed edge
//   loop_fault I KIND   face I has a loop of that kind ("unclosed", "pinched")
//   valid 0|1           BRepCheck_Analyzer finds the shape valid
//   fault NAME N        N shapes with the BRepCheck status NAME
//   invalid_face I      face I (or a shape of it) is not valid
//   volume V            GProp volume of the shape, integrated to a relative error
//                       of 1e-7 (the fixed Gauss rule misses by percents on a
//                       B-spline face of many spans, by how its parameter starts)
//   face I TYPE         surface type of face I in explorer order
//   bounds I u0 u1 v0 v1  parameter bounds of face I's surface
//   point I u v x y z   for each request "eval I u v" given after the file name
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <BRepCheck.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepCheck_ListOfStatus.hxx>
#include <BRepCheck_Result.hxx>
#include <BRepGProp.hxx>
#include <BRepLib_ValidateEdge.hxx>
#include <BRep_Builder.hxx>
#include <Adaptor3d_CurveOnSurface.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <Geom2dAdaptor_Curve.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Plane.hxx>
#include <StepBasic_UncertaintyMeasureWithUnit.hxx>
#include <StepData_StepModel.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Precision.hxx>
#include <STEPControl_Reader.hxx>
#include <ShapeAnalysis_Edge.hxx>
#include <ShapeFix_Wire.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopLoc_Location.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <XSControl_WorkSession.hxx>

#include "read_as_written.hpp"
#include "surface_type_name.hpp"

namespace {

constexpr double kVolumeError = 1e-7;  // relative error of the adaptive volume integration

int free_edges(const TopoDS_Shape& shell) {
    TopTools_IndexedDataMapOfShapeListOfShape users;
    TopExp::MapShapesAndAncestors(shell, TopAbs_EDGE, TopAbs_FACE, users);
    int n = 0;
    for (int i = 1; i <= users.Extent(); ++i) {
        const TopoDS_Edge& e = TopoDS::Edge(users.FindKey(i));
        if (BRep_Tool::Degenerated(e)) continue;
        const TopTools_ListOfShape& faces = users.FindFromIndex(i);
        int uses = 0;
        for (TopTools_ListOfShape::Iterator it(faces); it.More(); it.Next())
            uses += BRep_Tool::IsClosed(e, TopoDS::Face(it.Value())) ? 2 : 1;
        if (uses < 2) ++n;
    }
    return n;
}

// Edges a face uses twice (a seam, once each way): the edge curve bounds
// the face on both sides of the surface's period.
TopTools_IndexedMapOfShape seams_of(const TopoDS_Face& face) {
    TopTools_IndexedMapOfShape seen, seams;
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next())
        if (seen.Contains(ex.Current())) seams.Add(ex.Current());
        else seen.Add(ex.Current());
    return seams;
}

// A plane needs no stored curve: the reader lays an edge on it by projecting
// the edge along the plane's normal, so the curve on the plane is as far from
// the edge as the edge is from the plane. As for the curves projected onto the
// other surfaces, the edge's tolerance (and its vertices') is raised to cover
// that distance, measured the way the validity check measures it. Returns the
// largest distance found.
double cover_plane_projections(const TopoDS_Shape& shape) {
    BRep_Builder builder;
    double largest = 0;
    for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next()) {
        const TopoDS_Face face = TopoDS::Face(fx.Current().Oriented(TopAbs_FORWARD));
        TopLoc_Location where;
        if (Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(face, where)).IsNull()) continue;
        for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(ex.Current());
            if (BRep_Tool::Degenerated(edge)) continue;
            double first = 0, last = 0;
            const Handle(Geom2d_Curve) on_plane = BRep_Tool::CurveOnSurface(edge, face, first, last);
            if (on_plane.IsNull()) continue;
            const Handle(Adaptor3d_CurveOnSurface) projected = new Adaptor3d_CurveOnSurface(
                new Geom2dAdaptor_Curve(on_plane, first, last), new BRepAdaptor_Surface(face, Standard_False));
            BRepLib_ValidateEdge measure(new BRepAdaptor_Curve(edge), projected, Standard_True);
            measure.Process();
            if (!measure.IsDone()) continue;
            const double distance = measure.GetMaxDistance();
            largest = std::max(largest, distance);
            // A little over the distance: the check compares with some slack
            // of its own, never less.
            const double tolerance = distance * 1.001 + Precision::Confusion();
            if (tolerance <= BRep_Tool::Tolerance(edge)) continue;
            builder.UpdateEdge(edge, tolerance);
            for (TopExp_Explorer vx(edge, TopAbs_VERTEX); vx.More(); vx.Next())
                if (BRep_Tool::Tolerance(TopoDS::Vertex(vx.Current())) < tolerance)
                    builder.UpdateVertex(TopoDS::Vertex(vx.Current()), tolerance);
        }
    }
    return largest;
}

// The largest tolerance of a vertex or an edge of the shape.
double max_tolerance(const TopoDS_Shape& shape) {
    double out = 0;
    for (TopExp_Explorer ex(shape, TopAbs_EDGE); ex.More(); ex.Next())
        out = std::max(out, BRep_Tool::Tolerance(TopoDS::Edge(ex.Current())));
    for (TopExp_Explorer ex(shape, TopAbs_VERTEX); ex.More(); ex.Next())
        out = std::max(out, BRep_Tool::Tolerance(TopoDS::Vertex(ex.Current())));
    return out;
}

// The file's global uncertainty (its distance accuracy), 0 when it has none.
double file_uncertainty(const STEPControl_Reader& reader) {
    const Handle(StepData_StepModel) model = reader.StepModel();
    if (model.IsNull()) return 0;
    for (int i = 1; i <= model->NbEntities(); ++i)
        if (const auto u = Handle(StepBasic_UncertaintyMeasureWithUnit)::DownCast(model->Value(i)); !u.IsNull())
            return u->ValueComponent();
    return 0;
}

struct LoopFaults {
    bool unclosed = false;
    bool pinched = false;
};

// A loop as stored (not reordered), walked the way the face uses it: each
// edge, orientation taken into account, must end at the vertex where the next
// one starts, and no vertex may start two edges unless one of them is a seam,
// a closed or a degenerated edge (a closed face's loop runs along its seam and
// round its closed edges through one vertex).
LoopFaults loop_faults(const TopoDS_Wire& wire, const TopTools_IndexedMapOfShape& seams) {
    std::vector<TopoDS_Edge> edges;
    for (TopoDS_Iterator it(wire); it.More(); it.Next())
        if (it.Value().ShapeType() == TopAbs_EDGE) edges.push_back(TopoDS::Edge(it.Value()));
    // The iterator composes each edge's orientation with the wire's; a
    // reversed wire also runs its edges in the opposite order.
    if (wire.Orientation() == TopAbs_REVERSED) std::reverse(edges.begin(), edges.end());
    LoopFaults out;
    TopTools_IndexedMapOfShape starts;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const TopoDS_Edge& e = edges[i];
        const TopoDS_Vertex end = TopExp::LastVertex(e, Standard_True);
        const TopoDS_Vertex next_start = TopExp::FirstVertex(edges[(i + 1) % edges.size()], Standard_True);
        if (end.IsNull() || next_start.IsNull() || !end.IsSame(next_start)) out.unclosed = true;
        const TopoDS_Vertex start = TopExp::FirstVertex(e, Standard_True);
        if (start.IsNull()) continue;
        if (BRep_Tool::Degenerated(e) || seams.Contains(e) || start.IsSame(end)) continue;
        if (starts.Contains(start)) out.pinched = true;
        starts.Add(start);
    }
    return out;
}

// Every BRepCheck status other than NoError, on each shape and in each of its
// contexts (an edge within a face, a wire within a face, ...), counted by name.
std::map<std::string, int> check_faults(const TopoDS_Shape& shape, const BRepCheck_Analyzer& analyzer) {
    std::map<std::string, int> out;
    const auto add = [&out](const BRepCheck_ListOfStatus& list) {
        for (BRepCheck_ListOfStatus::Iterator it(list); it.More(); it.Next()) {
            if (it.Value() == BRepCheck_NoError) continue;
            std::ostringstream name;
            BRepCheck::Print(it.Value(), name);
            std::string text = name.str();
            if (text.rfind("BRepCheck_", 0) == 0) text.erase(0, 10);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            ++out[text];
        }
    };
    TopTools_IndexedMapOfShape all;
    for (const TopAbs_ShapeEnum t :
         {TopAbs_VERTEX, TopAbs_EDGE, TopAbs_WIRE, TopAbs_FACE, TopAbs_SHELL, TopAbs_SOLID})
        TopExp::MapShapes(shape, t, all);
    for (int i = 1; i <= all.Extent(); ++i) {
        Handle(BRepCheck_Result) r;
        try {
            r = analyzer.Result(all(i));
        } catch (const Standard_Failure&) {
            continue;
        }
        if (r.IsNull()) continue;
        add(r->Status());
        for (r->InitContextIterator(); r->MoreShapeInContext(); r->NextShapeInContext()) add(r->StatusOnShape());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: step_check FILE [eval FACE U V]...\n");
        return 2;
    }
    try {
        const NoHealingResources resources;
        STEPControl_Reader reader;
        if (!switch_off_repair(resources)) {
            std::printf("error cannot switch off repair\n");
            return 1;
        }
        if (reader.ReadFile(argv[1]) != IFSelect_RetDone) {
            std::printf("read 0\n");
            return 0;
        }
        // Entities the reader could not load are left out of the shape
        // without failing the read: count them.
        int load_fails = 0;
        Interface_CheckIterator checks = reader.WS()->ModelCheckList();
        for (checks.Start(); checks.More(); checks.Next())
            if (checks.Value()->HasFailed()) ++load_fails;
        std::printf("load_fails %d\n", load_fails);
        reader.TransferRoots();
        const TopoDS_Shape shape = reader.OneShape();
        if (shape.IsNull()) {
            std::printf("read 0\n");
            return 0;
        }
        std::printf("read 1\n");
        int pcurves_added = 0;
        for (TopExp_Explorer fx(shape, TopAbs_FACE); fx.More(); fx.Next())
            pcurves_added += add_missing_pcurves(TopoDS::Face(fx.Current().Oriented(TopAbs_FORWARD)));
        std::printf("pcurves_added %d\n", pcurves_added);
        cover_plane_projections(shape);
        std::printf("uncertainty %.17g\nmax_tolerance %.17g\n", file_uncertainty(reader), max_tolerance(shape));

        int solids = 0, shells = 0, faces = 0, free = 0, open_shells = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
        for (TopExp_Explorer ex(shape, TopAbs_SHELL); ex.More(); ex.Next()) {
            ++shells;
            const int n = free_edges(ex.Current());
            free += n;
            if (n > 0) ++open_shells;
        }
        std::vector<TopoDS_Face> face_list;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            face_list.push_back(TopoDS::Face(ex.Current()));
            ++faces;
        }
        std::printf("solids %d\nshells %d\nfaces %d\nfree_edges %d\n", solids, shells, faces, free);
        std::printf("open_shells %d\n", open_shells);
        int voids = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) {
            int in_solid = 0;
            for (TopoDS_Iterator it(ex.Current(), false, false); it.More(); it.Next())
                in_solid += it.Value().ShapeType() == TopAbs_SHELL ? 1 : 0;
            voids += in_solid > 1 ? in_solid - 1 : 0;
        }
        std::printf("voids %d\n", voids);
        std::printf("closed %d\n", shells > 0 && free == 0 ? 1 : 0);
        int unclosed = 0, pinched = 0;
        for (std::size_t i = 0; i < face_list.size(); ++i)
            for (TopoDS_Iterator it(face_list[i]); it.More(); it.Next()) {
                if (it.Value().ShapeType() != TopAbs_WIRE) continue;
                const LoopFaults f = loop_faults(TopoDS::Wire(it.Value()), seams_of(face_list[i]));
                if (f.unclosed) ++unclosed, std::printf("loop_fault %zu unclosed\n", i);
                if (f.pinched) ++pinched, std::printf("loop_fault %zu pinched\n", i);
            }
        std::printf("unclosed_loops %d\npinched_loops %d\n", unclosed, pinched);
        std::fflush(stdout);
        const BRepCheck_Analyzer analyzer(shape);
        std::printf("valid %d\n", analyzer.IsValid() ? 1 : 0);
        for (const auto& [name, n] : check_faults(shape, analyzer)) std::printf("fault %s %d\n", name.c_str(), n);
        for (std::size_t i = 0; i < face_list.size(); ++i)
            if (!analyzer.IsValid(face_list[i])) std::printf("invalid_face %zu\n", i);
        std::fflush(stdout);
        GProp_GProps props;
        BRepGProp::VolumeProperties(shape, props, kVolumeError);
        std::printf("volume %.17g\n", props.Mass());

        for (std::size_t i = 0; i < face_list.size(); ++i) {
            Handle(Geom_Surface) s = BRep_Tool::Surface(face_list[i]);
            if (s.IsNull()) {
                std::printf("face %zu None\n", i);
                continue;
            }
            if (auto t = Handle(Geom_RectangularTrimmedSurface)::DownCast(s); !t.IsNull())
                s = t->BasisSurface();
            std::printf("face %zu %s\n", i, surface_type_name(GeomAdaptor_Surface(s).GetType()));
            double u0, u1, v0, v1;
            s->Bounds(u0, u1, v0, v1);
            std::printf("bounds %zu %.17g %.17g %.17g %.17g\n", i, u0, u1, v0, v1);
        }
        for (int a = 2; a + 3 < argc; a += 4) {
            if (std::string(argv[a]) != "eval") break;
            const std::size_t i = std::strtoul(argv[a + 1], nullptr, 10);
            const double u = std::strtod(argv[a + 2], nullptr), v = std::strtod(argv[a + 3], nullptr);
            if (i >= face_list.size()) continue;
            const gp_Pnt p = BRep_Tool::Surface(face_list[i])->Value(u, v);
            std::printf("point %zu %.17g %.17g %.17g %.17g %.17g\n", i, u, v, p.X(), p.Y(), p.Z());
        }
    } catch (const Standard_Failure& e) {
        std::printf("error %s\n", e.GetMessageString());
    }
    std::fflush(stdout);
    return 0;
}
