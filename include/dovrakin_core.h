/* The C interface of libdovrakin_core: STL meshes in, exact STEP solids out.
 *
 * Every function takes the library's one session lock, so calls from several
 * threads are serialised. Pointer getters return the address of an output list held
 * by the library; it stays valid until the next call that rewrites that output (copy
 * what you keep). An empty list gives a non-null address that must not be read.
 * Functions returning int32_t return -2 after an internal fault (its message goes to
 * standard error); the next calls work as usual. Lengths are in millimetres. */
#ifndef DOVRAKIN_CORE_H
#define DOVRAKIN_CORE_H

#include <stdint.h>

#if defined(__GNUC__)
#define DOVRAKIN_API __attribute__((visibility("default")))
#else
#define DOVRAKIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- input ---- */

/* A zero-filled input buffer of len bytes (replaces the previous one); NULL when that much memory cannot be had. */
DOVRAKIN_API uint8_t* alloc(uint32_t len);
/* Reads len bytes of a binary or ASCII STL file and installs the mesh: triangle count, or -1 (see error_code). */
DOVRAKIN_API int32_t parse(const uint8_t* data, uint32_t len);
/* Restricts conversion to n STL triangle ids (repeats taken once); n = 0 clears. 0, or -1 without a mesh or with an id out of range.
 * Exported under the symbol name "select" (look it up with dlsym(handle, "select")). */
DOVRAKIN_API int32_t dovrakin_select(const uint32_t* ids, uint32_t n) __asm__("select");
/* Stores one body id per STL triangle for named-body STEP output. Always 0. */
DOVRAKIN_API int32_t set_bodies(const int32_t* ids, uint32_t n);

/* ---- conversion ---- */

/* Thins the mesh down to an error of tol_mm; installed (dropping model, history, selection and bodies) only when at most 30 % of the triangles stay. Triangle count afterwards, or -1 without a mesh or with a tol_mm that is not a number. */
DOVRAKIN_API int32_t decimate(double tol_mm);
/* Thins the mesh down to fraction of its welded triangles and installs the result. New triangle count, or -1 without a mesh. */
DOVRAKIN_API int32_t decimate_to(double fraction);
/* Converts the mesh (or the selection) at tolerance tol_mm and normal angle angle_deg; the low 8 bits of flags choose the work. Faces written, or -1 without a mesh or with a tolerance that is not a positive length. */
DOVRAKIN_API int32_t convert(double tol_mm, double angle_deg, uint32_t flags);
/* Steps back to the model before the last edit. Faces written, or -1 with an empty history or no mesh (then nothing changes). */
DOVRAKIN_API int32_t undo(void);
/* Writes the STEP text of the bodies named by n_ids int32 ids in buf, solids named by the n_text bytes of name lines that follow (n_ids = 0: all). Faces written, or -1 without a model. */
DOVRAKIN_API int32_t step_for(const uint8_t* buf, uint32_t n_ids, uint32_t n_text);

/* ---- face edits ----
 * A face edit names its face by an STL triangle (the face that covers it, or the group of strip faces
 * around it). 0 done (undo steps back), 1 refused (reason in why_ptr; nothing changed), -1 without a
 * mesh, a model or a face for the triangle. */

/* Forces the face onto a surface: target >= 0 the surface of that face, -1 a fitted plane, -2 a height
 * field, -3 a cylinder, -4 a cone; the tolerance is raised in steps up to 0.2 mm. -1 also for target < -4. */
DOVRAKIN_API int32_t force(uint32_t tri, int32_t target);
/* Repairs a face whose boundary fails the face check. */
DOVRAKIN_API int32_t fix(uint32_t tri);
/* Grows a recognised face over what lies on its surface next to it (into face neighbour only when it is
 * >= 0), within reach_mm (0 to 1). The number of pieces taken is read through grown. */
DOVRAKIN_API int32_t grow(uint32_t tri, int32_t neighbour, double reach_mm);
/* Makes the border between the face and face other exact. */
DOVRAKIN_API int32_t snap(uint32_t tri, uint32_t other);
/* Gives the bore at the face (or, with all != 0, every like bore) the diameter diameter_mm. */
DOVRAKIN_API int32_t resize(uint32_t tri, double diameter_mm, int32_t all);
/* Makes the face tangent to the plane face other (a plane region merges into it, a cylinder is refitted). */
DOVRAKIN_API int32_t tangent(uint32_t tri, uint32_t other);
/* Refits a plane, cylinder or cone face to the STL corners it covers when that fits clearly better. */
DOVRAKIN_API int32_t fit_orig(uint32_t tri);
/* Plans up to three ways of merging the face with faces around it: their number, with five numbers each in
 * tidy_info_ptr (faces removed, surface kind code, deviation mm, limit mm, n) and their n STL triangle ids
 * in tidy_tris_ptr; -1 without a model or a face. */
DOVRAKIN_API int32_t tidy(uint32_t tri);
/* Applies row `row` of the last tidy plan and clears the plan: 0 done, 1 refused (reason in why_ptr),
 * -1 when the row is not in the plan or without a model or a face. */
DOVRAKIN_API int32_t tidy_apply(uint32_t tri, uint32_t row);
/* Recognises the face's region again (grown by rings <= 3 rings of neighbour faces) at tol_mm and angle_deg
 * with the low 8 bits of flags; plane faces found become faces only with keep_planes != 0; nodes move at
 * most move_limit_mm (0.01 to 1). Kept only when the region ends with fewer faces, or as many with fewer
 * planes; the faces gone are read through grown, tol rises to tol_mm when that is larger. -1 also when
 * tol_mm is not a positive length or angle_deg not a finite number, as for convert. */
DOVRAKIN_API int32_t recognise(uint32_t tri, double tol_mm, double angle_deg, int32_t flags, int32_t keep_planes,
                               double move_limit_mm, uint32_t rings);
/* Cuts the mesh under the faces around the face (mode 0) or under the whole model (mode != 0) afresh into
 * fitted pieces; kept only when the model ends with fewer faces and no more free-form ones. The faces gone
 * are read through grown; the model keeps its tolerance. */
DOVRAKIN_API int32_t remodel(uint32_t tri, uint32_t mode);

/* ---- face queries (change nothing but bore_ptr / sel_ptr) ---- */

/* The bore at the face: number of like bores (same diameter, direction and kind), bore_ptr holding the
 * diameter, the length (mm) and 1.0 for a hole or 0.0 for a shaft; 0 when the face is no full bore. */
DOVRAKIN_API int32_t bore(uint32_t tri);
/* Per bore (the one at the face, with all != 0 also its like bores): eight numbers in bore_ptr (axis
 * point, axis direction, radius, n) and n STL triangle ids in sel_ptr. Number of bores, 0 as bore. */
DOVRAKIN_API int32_t bore_geo(uint32_t tri, int32_t all);
/* The faces around the face, nearest surface first: three numbers each in bore_ptr (face id, class byte,
 * largest distance mm); sel_ptr holds the face's own ids. Number of faces. */
DOVRAKIN_API int32_t element(uint32_t tri);

/* ---- getters ---- */

/* Numbers written by the last bore, bore_geo, element or thread_info query. */
DOVRAKIN_API const double* bore_ptr(void);
/* The same function as bore_ptr. */
DOVRAKIN_API const double* nbs_ptr(void);
/* Six floats: minimum x, y, z then maximum x, y, z of the mesh corners. */
DOVRAKIN_API const float* bounds(void);
/* Number of check bytes (one per face slot). */
DOVRAKIN_API uint32_t check_len(void);
/* Check bytes: 1 where a face's boundary crosses itself. */
DOVRAKIN_API const uint8_t* check_ptr(void);
/* Three floats per STL triangle: each corner's distance from its face's surface, NaN where none. */
DOVRAKIN_API const float* dev_ptr(void);
/* Result of the last parse: 0 ok, 1 not an STL file, 2 binary file shorter than its count, 3 bad number, 4 facet without three vertices. */
DOVRAKIN_API int32_t error_code(void);
/* Number of values in ext_ptr. */
DOVRAKIN_API uint32_t ext_len(void);
/* The records of the last extend, or the edges and STL triangle ids of the last extend_apply. */
DOVRAKIN_API const uint32_t* ext_ptr(void);
/* Three floats per path point of the last extend's records. */
DOVRAKIN_API const float* ext_pts_ptr(void);
/* Face id per STL triangle, 0xFFFFFFFF for none. */
DOVRAKIN_API const uint32_t* face_ids_ptr(void);
/* Count reported by the last recognise, remodel, grow or cut. */
DOVRAKIN_API int32_t grown(void);
/* Count reported by the last lines call. */
DOVRAKIN_API int32_t line_cut(void);
/* Per feature-line segment, the line it belongs to. */
DOVRAKIN_API const int32_t* line_of_ptr(void);
/* Number of floats of the feature-line segments. */
DOVRAKIN_API uint32_t line_seg_len(void);
/* Feature-line segments of the last lines call. */
DOVRAKIN_API const float* line_seg_ptr(void);
/* Displacement reported by the last edit. */
DOVRAKIN_API double moved(void);
/* Display-vertex slots (STL triangle x 3 + corner) moved by the last edit. */
DOVRAKIN_API const int32_t* moves_idx(void);
/* Number of moved display-vertex slots. */
DOVRAKIN_API uint32_t moves_len(void);
/* Three floats per moved slot: its new position. */
DOVRAKIN_API const float* moves_pos(void);
/* Three floats per STL triangle: the unit normal computed from its corners. */
DOVRAKIN_API const float* normals(void);
/* Nine floats per STL triangle: its three corners as read. */
DOVRAKIN_API const float* positions(void);
/* Number of ids written by the last bore_geo or element query. */
DOVRAKIN_API uint32_t sel_len(void);
/* Ids written by the last bore_geo or element query. */
DOVRAKIN_API const int32_t* sel_ptr(void);
/* Eleven statistics of the last conversion or edit: cylinders, cones, tori, spheres,
   refused candidates, faces written, closed (1 or 0), open edges, solids, voids,
   faces put back to planar facets. */
DOVRAKIN_API const uint32_t* stats(void);
/* Byte length of the STEP text. */
DOVRAKIN_API uint32_t step_len(void);
/* The STEP text (UTF-8, not NUL-terminated). */
DOVRAKIN_API const uint8_t* step_ptr(void);
/* Number of recognised threads. */
DOVRAKIN_API uint32_t threads_count(void);
/* Twelve doubles per recognised thread. */
DOVRAKIN_API const double* threads_ptr(void);
/* Five doubles per tidy candidate. */
DOVRAKIN_API const double* tidy_info_ptr(void);
/* Number of STL triangle ids of the tidy candidates. */
DOVRAKIN_API uint32_t tidy_tris_len(void);
/* STL triangle ids of the tidy candidates. */
DOVRAKIN_API const uint32_t* tidy_tris_ptr(void);
/* The working tolerance. */
DOVRAKIN_API double tol(void);
/* Number of triangles of the installed mesh; 0 when there is none. */
DOVRAKIN_API uint32_t tri_count(void);
/* One class byte per STL triangle (kind of the face that covers it). */
DOVRAKIN_API const uint8_t* tri_kinds_ptr(void);
/* Number of entries of the undo history. */
DOVRAKIN_API uint32_t undo_len(void);
/* Byte length of the reason of the last refusal. */
DOVRAKIN_API uint32_t why_len(void);
/* Reason of the last refusal (UTF-8, not NUL-terminated; never cleared). */
DOVRAKIN_API const uint8_t* why_ptr(void);

/* ---- line tools ----
 * A line is n mesh edges, each two uint32: an STL triangle id and an edge number k, naming the edge of that
 * triangle from its corner k mod 3 to the next corner. */

/* Cuts every face the line runs through (a line stopping inside a face is carried on to its rim) into
 * faces of their own. 0 done (the number of faces cut in grown; undo steps back), 1 refused (reason in
 * why_ptr), -1 without a mesh or a model, for n = 0, a NULL list or an STL triangle without a model triangle. */
DOVRAKIN_API int32_t cut(const uint32_t* edges, uint32_t n);
/* Previews each loose end of the line continued straight across the next triangle: four numbers per
 * record in ext_ptr (STL triangle, k mod 3, end 0 beyond corner k or 1 beyond corner k + 1, point count
 * 2) and three floats per point in ext_pts_ptr. Number of records; -1 without a model, for a NULL list
 * with n > 0 or for an STL triangle without a model triangle (then nothing changes). */
DOVRAKIN_API int32_t extend(const uint32_t* edges, uint32_t n);
/* Splits the mesh (the STL triangles too) along one continuation as extend previews it (end 1: beyond
 * corner k + 1, any other value: beyond corner k). 0 done, ext_ptr then holding the count of edges, the
 * edges along the continuation and the STL triangle ids rewritten, then appended; 1 refused (reason in
 * why_ptr); -1 without a mesh, a model or a model triangle for tri. Undo restores mesh and model. */
DOVRAKIN_API int32_t extend_apply(uint32_t tri, uint32_t k, uint32_t end);
/* The crease lines of the model's mesh: their number, six floats per segment in line_seg_ptr and its
 * line's index in line_of_ptr; lines below line_cut run through the inside of a face. -1 without a model. */
DOVRAKIN_API int32_t lines(void);

/* ---- thread operations (change no model) ----
 * They work on the thread of the face's smallest face id: the helicoid faces on one helix with their
 * crest and root cylinders. */

/* Six numbers in bore_ptr: major and minor diameter (mm), signed pitch (mm), 1.0 for an internal thread
 * or 0.0, the included flank angle (degrees, NaN without a flank) and the length (mm). 1 written, 0 when
 * the face belongs to no thread (bore_ptr unchanged), -1 without a model or a face. */
DOVRAKIN_API int32_t thread_info(uint32_t tri);
/* How the thread's nodes would move onto the ideal profile of major diameter diameter_mm and pitch
 * pitch_mm (kind 1: trapezoidal 30 degrees, any other value: ISO 60 degrees), in moves_idx, moves_pos and
 * moved; nothing is applied. 0 written, 1 refused (reason in why_ptr), -1 without a model or a face or
 * when the face belongs to no thread. */
DOVRAKIN_API int32_t thread_norm(uint32_t tri, uint32_t kind, double diameter_mm, double pitch_mm);
/* Re-meshes the ends of an external thread as exact helical rows: n triangles, nine floats each in
 * moves_pos (moves_idx and moves_len are left as they were); 0 refused (reason in why_ptr), -1 without a
 * mesh, a model or a face or when the face belongs to no thread. */
DOVRAKIN_API int32_t rethread(uint32_t tri);

#ifdef __cplusplus
}
#endif

#endif /* DOVRAKIN_CORE_H */
