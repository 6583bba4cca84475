// Prints what a STEP reader makes of chosen faces of a file read without
// repair (faces numbered in explorer order, as step_check numbers them): the
// face's STEP entity, its surface (a B-spline's degrees, poles and knots), and
// for each edge of each loop its 3D curve, its curve on the face sampled in
// (u, v) with the 3D distance of each sample from the edge and the (u, v) of
// the edge point's nearest point on the surface, and which pairs of edges the
// wire check finds crossing, with where they cross.
//   face_dump FILE FACE...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepCheck_Wire.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom2dAPI_InterCurveCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Curve.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <StepData_StepModel.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>

#include "read_as_written.hpp"
#include "surface_type_name.hpp"

namespace {

// The sampling loop includes both ends of the range, so the value counts the steps between
// samples.
constexpr int kSamples = 12;  // points printed along each curve on the face

// Prints the surface's type and parameter range, then, for a B-spline, its size and the points at
// the ends of that range.
void print_surface(const Handle(Geom_Surface)& s0) {
    Handle(Geom_Surface) s = s0;
    // Unwraps a rectangular trim, so the bounds below are the basis surface's own range and the
    // B-spline cast can see what lies under the trim. DownCast gives a null handle for any other
    // type, which leaves s as it was.
    if (auto t = Handle(Geom_RectangularTrimmedSurface)::DownCast(s); !t.IsNull()) s = t->BasisSurface();
    double u0, u1, v0, v1;
    s->Bounds(u0, u1, v0, v1);
    std::printf("surface %s bounds %.9g %.9g %.9g %.9g\n", surface_type_name(GeomAdaptor_Surface(s).GetType()), u0, u1,
                v0, v1);
    if (auto b = Handle(Geom_BSplineSurface)::DownCast(s); !b.IsNull()) {
        std::printf("bspline degree %d %d poles %d %d knots %d %d rational %d\n", b->UDegree(), b->VDegree(),
                    b->NbUPoles(), b->NbVPoles(), b->NbUKnots(), b->NbVKnots(), b->IsURational() || b->IsVRational());
        // Order is (u0,v0), (u1,v0), (u0,v1), (u1,v1). Equal first and second points mean that the
        // side at v0 ends where it begins, as on a closed or pinched surface.
        const gp_Pnt c[4] = {b->Value(u0, v0), b->Value(u1, v0), b->Value(u0, v1), b->Value(u1, v1)};
        for (const gp_Pnt& p : c) std::printf("  corner %.6f %.6f %.6f\n", p.X(), p.Y(), p.Z());
    }
}

// Works on one face in three passes: the surface, then each wire's edges with their samples, then
// the wire's crossing check. The entity line is left out when the transfer cannot trace the face.
void dump_face(const TopoDS_Face& face, int index, const Handle(XSControl_TransferReader)& tr,
               const Handle(StepData_StepModel)& model) {
    std::printf("== face %d orientation %d\n", index, static_cast<int>(face.Orientation()));
    if (!tr.IsNull() && !model.IsNull()) {
        const Handle(Standard_Transient) ent = tr->EntityFromShapeResult(face, 1);
        if (!ent.IsNull()) std::printf("entity #%d\n", model->Number(ent));
    }
    // The orientation is already printed, so it is dropped here to read the loops as the surface
    // runs. The forward face shares its underlying data with the original, and the curves must be
    // added before the loops below look them up.
    const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
    add_missing_pcurves(forward);
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(forward);
    print_surface(surface);
    int wire_no = 0;
    // wire_no advances in the loop header, so a child that is not a wire still uses up a number.
    for (TopoDS_Iterator it(forward); it.More(); it.Next(), ++wire_no) {
        if (it.Value().ShapeType() != TopAbs_WIRE) continue;
        const TopoDS_Wire& wire = TopoDS::Wire(it.Value());
        std::printf("wire %d orientation %d\n", wire_no, static_cast<int>(wire.Orientation()));
        std::vector<TopoDS_Edge> edges;
        // Edges keep their stored order, and their position here is the number used in the
        // crossing report. A seam appears twice, once per direction.
        for (TopoDS_Iterator ei(wire); ei.More(); ei.Next()) edges.push_back(TopoDS::Edge(ei.Value()));
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const TopoDS_Edge& e = edges[k];
            double f = 0, l = 0;
            const Handle(Geom_Curve) c3 = BRep_Tool::Curve(e, f, l);
            const char* kind = c3.IsNull() ? "none" : "curve";
            if (!c3.IsNull()) {
                switch (GeomAdaptor_Curve(c3).GetType()) {
                    case GeomAbs_Line: kind = "line"; break;
                    case GeomAbs_Circle: kind = "circle"; break;
                    case GeomAbs_BSplineCurve: kind = "bspline"; break;
                    default: break;
                }
            }
            // Standard_True takes the edge's orientation into account, so a reversed edge prints
            // its vertices in the direction of travel. The samples below follow the parameter
            // instead, and so run from the second vertex to the first on such an edge.
            const TopoDS_Vertex a = TopExp::FirstVertex(e, Standard_True), b = TopExp::LastVertex(e, Standard_True);
            const gp_Pnt pa = BRep_Tool::Pnt(a), pb = BRep_Tool::Pnt(b);
            std::printf(" edge %zu %s orient %d tol %.3g [%.6f %.6f %.6f] -> [%.6f %.6f %.6f]\n", k, kind,
                        static_cast<int>(e.Orientation()), BRep_Tool::Tolerance(e), pa.X(), pa.Y(), pa.Z(), pb.X(),
                        pb.Y(), pb.Z());
            double pf = 0, pl = 0;
            const Handle(Geom2d_Curve) c2 = BRep_Tool::CurveOnSurface(e, forward, pf, pl);
            if (c2.IsNull()) {
                std::printf("  no pcurve\n");
                continue;
            }
            // The adaptor falls back to the curve on the surface when the edge has no 3D curve, so
            // edges of kind "none" can be sampled too.
            BRepAdaptor_Curve along(e);
            for (int i = 0; i <= kSamples; ++i) {
                const double t = pf + (pl - pf) * i / kSamples;
                const gp_Pnt2d uv = c2->Value(t);
                const gp_Pnt on = surface->Value(uv.X(), uv.Y());
                // Both curves are read at the same fraction of their own ranges: with ranges 0..6
                // and 0..12, i = 3 gives 1.5 and 3. A large gap beside a small off-surface
                // distance means the edge lies on the surface but its curve there is displaced or
                // runs at another pace.
                const double t3 = along.FirstParameter() + (along.LastParameter() - along.FirstParameter()) * i / kSamples;
                const gp_Pnt q = along.Value(t3);
                GeomAPI_ProjectPointOnSurf proj(q, surface);
                // -1 marks a point with no projection; its nearest (u, v) then stays at 0 0.
                const double off = proj.NbPoints() > 0 ? proj.LowerDistance() : -1;
                double pu = 0, pv = 0;
                if (proj.NbPoints() > 0) proj.LowerDistanceParameters(pu, pv);
                std::printf("  uv %.6f %.6f  gap %.4g  off-surface %.4g  nearest %.6f %.6f\n", uv.X(), uv.Y(),
                            on.Distance(q), off, pu, pv);
            }
        }
        BRepCheck_Wire check(wire);
        TopoDS_Edge e1, e2;
        const BRepCheck_Status st = check.SelfIntersect(forward, e1, e2);
        std::printf("selfintersect %d\n", static_cast<int>(st));
        if (st != BRepCheck_NoError && !e1.IsNull() && !e2.IsNull()) {
            // IsSame ignores orientation, so both uses of a seam match and the later index wins.
            // -1 means no edge matched.
            int i1 = -1, i2 = -1;
            for (std::size_t k = 0; k < edges.size(); ++k) {
                if (edges[k].IsSame(e1)) i1 = static_cast<int>(k);
                if (edges[k].IsSame(e2)) i2 = static_cast<int>(k);
            }
            std::printf("crossing edges %d %d\n", i1, i2);
            double f1, l1, f2, l2;
            const Handle(Geom2d_Curve) c1 = BRep_Tool::CurveOnSurface(e1, forward, f1, l1);
            const Handle(Geom2d_Curve) c2 = BRep_Tool::CurveOnSurface(e2, forward, f2, l2);
            if (!c1.IsNull() && !c2.IsNull()) {
                // Trimming keeps out meetings beyond the ends of the edges. The tolerance is in
                // (u, v) units, not in model length.
                Geom2dAPI_InterCurveCurve inter(new Geom2d_TrimmedCurve(c1, f1, l1), new Geom2d_TrimmedCurve(c2, f2, l2),
                                                1e-9);
                for (int i = 1; i <= inter.NbPoints(); ++i) {
                    const gp_Pnt2d uv = inter.Point(i);
                    const gp_Pnt p = surface->Value(uv.X(), uv.Y());
                    std::printf("  at uv %.6f %.6f xyz %.6f %.6f %.6f\n", uv.X(), uv.Y(), p.X(), p.Y(), p.Z());
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: face_dump FILE FACE...\n");
        return 2;
    }
    try {
        // Must outlive the reader's work, because its destructor deletes the resource file. The
        // switch comes after the reader is constructed, since that registers the settings it
        // changes.
        const NoHealingResources resources;
        STEPControl_Reader reader;
        if (!switch_off_repair(resources)) return 1;
        if (reader.ReadFile(argv[1]) != IFSelect_RetDone) return 1;
        reader.TransferRoots();
        const TopoDS_Shape shape = reader.OneShape();
        std::vector<int> wanted;
        for (int a = 2; a < argc; ++a) wanted.push_back(std::atoi(argv[a]));
        int index = 0;
        // Faces print in explorer order whatever the argument order: "7 2" prints 2 first, and "2
        // 2" prints it twice. A face shared by two solids is visited, and numbered, once per use.
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next(), ++index)
            for (const int w : wanted)
                if (w == index) dump_face(TopoDS::Face(ex.Current()), index, reader.WS()->TransferReader(), reader.StepModel());
    } catch (const Standard_Failure& e) {
        std::printf("error %s\n", e.GetMessageString());
    }
    return 0;
}
