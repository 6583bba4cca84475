// Reads a CAD model's STEP file with OpenCASCADE (its normal read, repairs
// included: the model is the truth, not the file under test) and tessellates
// it as a CAD "export STL" does. Prints one "key value" line per fact:
//   read 0|1            the file parsed and transferred into a shape
//   solids N, faces N
//   face I TYPE         surface type of face I in explorer order
//   diagonal D          its bounding box's diagonal
//   mesh NAME T V       for each request: its triangles and their volume
//   mended NAME N       faces the mesher left empty until their curves were mended
//   unmeshed NAME N     faces left without triangles all the same (the mesh has holes)
//   volume V            the model's volume (adaptive integration, 1e-7), after
//                       any mending
// Requests after the file name, each "NAME LINEAR ANGULAR OUT.stl": a binary
// STL of the whole model meshed with a linear deflection of LINEAR times the
// diagonal and an angular deflection of ANGULAR radians (absolute deflections,
// one thread, so that the mesh is the same on every run).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <STEPControl_Reader.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeFix_ShapeTolerance.hxx>
#include <ShapeFix_Wire.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>

#include "surface_type_name.hpp"

namespace {

struct Mesh {
    std::vector<float> corners;  // nine per triangle, outward by the right-hand rule
    double volume = 0;
};

// The shape's triangulation, face by face, with each face's placement applied
// and a reversed face's triangles turned so that they face out of the solid.
Mesh collect(const TopoDS_Shape& shape) {
    Mesh m;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face& face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull()) continue;
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        for (int i = 1; i <= tri->NbTriangles(); ++i) {
            int n[3];
            tri->Triangle(i).Get(n[0], n[1], n[2]);
            if (reversed) std::swap(n[1], n[2]);
            gp_Pnt p[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = tri->Node(n[k]).Transformed(loc.Transformation());
                m.corners.push_back(static_cast<float>(p[k].X()));
                m.corners.push_back(static_cast<float>(p[k].Y()));
                m.corners.push_back(static_cast<float>(p[k].Z()));
            }
            m.volume += p[0].XYZ().Dot(p[1].XYZ().Crossed(p[2].XYZ())) / 6;
        }
    }
    return m;
}

// The faces the last meshing left without triangles.
std::vector<TopoDS_Face> unmeshed_faces(const TopoDS_Shape& shape) {
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull())
            faces.push_back(TopoDS::Face(ex.Current()));
    }
    return faces;
}

// A file without curves on faces gets them by projection when it is read. On a
// closed surface (a pin's rounded tip, a surface of revolution) the projection
// can put two edges of one loop a whole period apart, and the loop's vertices
// then come out of the read with tolerances wider than the face (near 1 mm on
// a pin 0.5 mm across). The mesher gives up on such a face and on every face
// sharing those vertices, and the mesh gets holes that the model does not
// have. This moves the shifted curves of the given faces by their period,
// gives the faces' edges and vertices back the least tolerance (raised again
// only where a curve needs it) and returns the shape to mesh.
TopoDS_Shape mend_faces(const TopoDS_Shape& shape, const std::vector<TopoDS_Face>& faces) {
    Handle(ShapeBuild_ReShape) context = new ShapeBuild_ReShape;
    for (const TopoDS_Face& face : faces)
        for (TopExp_Explorer ex(face, TopAbs_WIRE); ex.More(); ex.Next()) {
            ShapeFix_Wire fix(TopoDS::Wire(ex.Current()), face, Precision::Confusion());
            fix.SetContext(context);
            if (fix.FixShifted()) context->Replace(ex.Current(), fix.Wire());
        }
    const TopoDS_Shape mended = context->Apply(shape);
    ShapeFix_ShapeTolerance tolerance;
    for (const TopoDS_Face& face : faces) tolerance.SetTolerance(context->Apply(face), Precision::Confusion());
    BRepLib::SameParameter(mended, Precision::Confusion(), true);
    return mended;
}

bool write_stl(const std::string& path, const Mesh& m) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    char header[80] = {};
    std::strncpy(header, "step_mesh", sizeof header);
    const std::uint32_t n = static_cast<std::uint32_t>(m.corners.size() / 9);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header && std::fwrite(&n, 4, 1, f) == 1;
    const float normal[3] = {0, 0, 0};
    const std::uint16_t attributes = 0;
    for (std::uint32_t i = 0; ok && i < n; ++i)
        ok = std::fwrite(normal, 4, 3, f) == 3 && std::fwrite(&m.corners[9 * i], 4, 9, f) == 9 &&
             std::fwrite(&attributes, 2, 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 4 != 0) {
        std::fprintf(stderr, "usage: step_mesh FILE [NAME LINEAR ANGULAR OUT.stl]...\n");
        return 2;
    }
    try {
        Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
        STEPControl_Reader reader;
        if (reader.ReadFile(argv[1]) != IFSelect_RetDone) {
            std::printf("read 0\n");
            return 0;
        }
        reader.TransferRoots();
        TopoDS_Shape shape = reader.OneShape();
        if (shape.IsNull()) {
            std::printf("read 0\n");
            return 0;
        }
        std::printf("read 1\n");
        int solids = 0, faces = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++solids;
        std::vector<std::string> types;
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(ex.Current()));
            if (!s.IsNull())
                if (auto t = Handle(Geom_RectangularTrimmedSurface)::DownCast(s); !t.IsNull()) s = t->BasisSurface();
            types.push_back(s.IsNull() ? "None" : surface_type_name(GeomAdaptor_Surface(s).GetType()));
            ++faces;
        }
        std::printf("solids %d\nfaces %d\n", solids, faces);
        for (std::size_t i = 0; i < types.size(); ++i) std::printf("face %zu %s\n", i, types[i].c_str());
        Bnd_Box box;
        BRepBndLib::AddOptimal(shape, box, false, false);
        const double diagonal = box.IsVoid() ? 0 : std::sqrt(box.SquareExtent());
        std::printf("diagonal %.17g\n", diagonal);
        std::fflush(stdout);
        for (int a = 2; a + 3 < argc; a += 4) {
            const double linear = std::strtod(argv[a + 1], nullptr), angular = std::strtod(argv[a + 2], nullptr);
            BRepTools::Clean(shape);
            BRepMesh_IncrementalMesh(shape, linear * diagonal, false, angular, false);
            std::vector<TopoDS_Face> empty = unmeshed_faces(shape);
            const std::size_t left_empty = empty.size();
            if (left_empty) {
                shape = mend_faces(shape, empty);
                BRepTools::Clean(shape);
                BRepMesh_IncrementalMesh(shape, linear * diagonal, false, angular, false);
                empty = unmeshed_faces(shape);
            }
            const Mesh m = collect(shape);
            if (!write_stl(argv[a + 3], m)) {
                std::printf("error cannot write %s\n", argv[a + 3]);
                return 1;
            }
            std::printf("mesh %s %zu %.17g\n", argv[a], m.corners.size() / 9, m.volume);
            if (left_empty) std::printf("mended %s %zu\n", argv[a], left_empty - empty.size());
            if (!empty.empty()) std::printf("unmeshed %s %zu\n", argv[a], empty.size());
            std::fflush(stdout);
        }
        GProp_GProps props;
        BRepGProp::VolumeProperties(shape, props, 1e-7);
        std::printf("volume %.17g\n", props.Mass());
    } catch (const Standard_Failure& e) {
        std::printf("error %s\n", e.GetMessageString());
    }
    std::fflush(stdout);
    return 0;
}
