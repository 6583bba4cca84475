// Stage B on plates drilled with 100, 400 and 1600 holes of 32 facets, at 1
// and 8 worker threads: round finding alone, the chain step alone (groups and
// chains over the rounds found) and all of stage B. Every hole's chain changes
// the plate faces that hold all hole loops, and the check after each chain
// samples every edge of every changed face, so the chain step grows with the
// square of the holes on one face.
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/stage_b/chains_step.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/rounds/group_rounds.hpp"
#include "support/mesh_builders.hpp"
#include "topics.hpp"

namespace {

constexpr double kTol = 0.005;
constexpr double kAngle = 1;

void stage_b_topic() {
    using namespace qel;
    for (const unsigned holes : {100u, 400u, 1600u}) {
        const facet::FacetMesh mesh = test::plate_with_holes_mesh(holes, 32, 10, 3, 4);
        const std::vector<facet::Triangle> tris(mesh.triangles.begin(), mesh.triangles.end());
        for (const char* threads : {"1", "8"}) {
            setenv("QF_THREADS", threads, 1);
            const std::string tail = " holes, QF_THREADS=" + std::string(threads);

            facet::Polyhedron solid = facet::build_polyhedron(mesh.vertices, tris, kTol);
            const facet::Provider provider = facet::build_provider(solid);
            std::vector<facet::Shape> rounds;
            const double find = bench::time_of([&] { rounds = facet::find_shapes(solid.faces, provider, kTol, kAngle); });
            bench::report(("stage B round finding, " + std::to_string(holes) + tail + " (rounds)").c_str(),
                          rounds.size(), find);

            facet::RecognitionResult result;
            const double chains = bench::time_of([&] {
                std::vector<facet::Chain> list;
                for (auto& g : facet::group_rounds(provider, rounds, kTol, kAngle))
                    list.push_back(facet::Chain{std::move(g.rounds), {}});
                facet::EdgeFaces incidence = facet::edge_faces(solid.faces);
                const facet::EdgeIdSet bad;
                facet::ChainStepContext context{solid, incidence, bad, kTol, kAngle, 0x03, result};
                facet::chains_step(context, std::move(list));
            });
            bench::report(("stage B chain step, " + std::to_string(holes) + tail + " (cylinders)").c_str(),
                          result.cylinders, chains);

            facet::Polyhedron whole = facet::build_polyhedron(mesh.vertices, tris, kTol);
            facet::RecognitionResult all;
            const double seconds = bench::time_of([&] { facet::stage_b(all, whole, kTol, kAngle, 0x2F); });
            bench::report(("all of stage B, " + std::to_string(holes) + tail + " (cylinders)").c_str(), all.cylinders,
                          seconds);
        }
    }
    unsetenv("QF_THREADS");
}

const bench::Topic topic{"stage_b", "round finding, the chain step and all of stage B on plates with 100 to 1600 holes",
                         stage_b_topic};

}  // namespace
