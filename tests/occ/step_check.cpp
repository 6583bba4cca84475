// Reads a STEP file with OpenCASCADE, with read-time repair switched off so
// that the file is judged as written, and prints one "key value" line per fact:
//   read 0|1            the file parsed and transferred into a shape
//   load_fails N        entities the reader failed to load (bad syntax or arguments)
//   solids N, shells N, faces N
//   voids N             shells of a solid beyond its first (its cavities)
//   free_edges N        edges used by one face only (a seam counts twice)
//   closed 0|1          every shell has no free edge
//   valid 0|1           BRepCheck_Analyzer finds the shape valid
//   volume V            GProp volume of the shape, integrated to a relative error
//                       of 1e-7 (the fixed Gauss rule misses by percents on a
//                       B-spline face of many spans, by how its parameter starts)
//   face I TYPE         surface type of face I in explorer order
//   bounds I u0 u1 v0 v1  parameter bounds of face I's surface
//   point I u v x y z   for each request "eval I u v" given after the file name
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>
#include <XSControl_WorkSession.hxx>

namespace {

constexpr double kVolumeError = 1e-7;  // relative error of the adaptive volume integration

const char* type_name(GeomAbs_SurfaceType t) {
    switch (t) {
        case GeomAbs_Plane: return "Plane";
        case GeomAbs_Cylinder: return "Cylinder";
        case GeomAbs_Cone: return "Cone";
        case GeomAbs_Sphere: return "Sphere";
        case GeomAbs_Torus: return "Torus";
        case GeomAbs_BezierSurface: return "BezierSurface";
        case GeomAbs_BSplineSurface: return "BSplineSurface";
        case GeomAbs_SurfaceOfRevolution: return "SurfaceOfRevolution";
        case GeomAbs_SurfaceOfExtrusion: return "SurfaceOfExtrusion";
        case GeomAbs_OffsetSurface: return "OffsetSurface";
        default: return "Other";
    }
}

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: step_check FILE [eval FACE U V]...\n");
        return 2;
    }
    try {
        // The reader's constructor registers the settings; then a sequence
        // name without operators turns off shape healing after the transfer.
        STEPControl_Reader reader;
        if (!Interface_Static::SetCVal("read.step.sequence", "NoRepair")) {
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

        int solids = 0, shells = 0, faces = 0, free = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
        for (TopExp_Explorer ex(shape, TopAbs_SHELL); ex.More(); ex.Next()) {
            ++shells;
            free += free_edges(ex.Current());
        }
        std::vector<TopoDS_Face> face_list;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            face_list.push_back(TopoDS::Face(ex.Current()));
            ++faces;
        }
        std::printf("solids %d\nshells %d\nfaces %d\nfree_edges %d\n", solids, shells, faces, free);
        int voids = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) {
            int in_solid = 0;
            for (TopoDS_Iterator it(ex.Current(), false, false); it.More(); it.Next())
                in_solid += it.Value().ShapeType() == TopAbs_SHELL ? 1 : 0;
            voids += in_solid > 1 ? in_solid - 1 : 0;
        }
        std::printf("voids %d\n", voids);
        std::printf("closed %d\n", shells > 0 && free == 0 ? 1 : 0);
        std::fflush(stdout);
        std::printf("valid %d\n", BRepCheck_Analyzer(shape).IsValid() ? 1 : 0);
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
            std::printf("face %zu %s\n", i, type_name(GeomAdaptor_Surface(s).GetType()));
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
