// The name the OpenCASCADE check programs print for a surface type.
#pragma once

#include <GeomAbs_SurfaceType.hxx>

// Maps each surface type to a string literal, so the returned pointer stays valid for the whole
// run and the caller must not free it.
inline const char* surface_type_name(GeomAbs_SurfaceType t) {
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
        // Catches GeomAbs_OtherSurface and any unlisted value, so the result is never null and can
        // go straight to printf or into a std::string.
        default: return "Other";
    }
}
