// Reading a STEP file as written, shared by the OpenCASCADE check programs:
// the reader's repair switched off, and the curves on faces that the file
// left out made the way the reader's own check makes them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_Edge.hxx>
#include <ShapeFix_Wire.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Wire.hxx>

// OpenCASCADE heals every shape it reads (a default ShapeFix_Shape) unless the
// resource file it loads defines the sequence named by read.step.sequence. A
// resource file whose only sequence runs one operator that does not exist
// turns healing off: the reader skips an unknown operator.
class NoHealingResources {
public:
    NoHealingResources() {
        char dir[] = "/tmp/qel-step-check-rsc-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        file_ = dir_ + "/STEP";
        std::FILE* f = std::fopen(file_.c_str(), "w");
        if (!f) return;
        std::fprintf(f, "%s.exec.op : NoOperatorOfThisName\n", kSequence);
        ok_ = std::fclose(f) == 0;
        setenv("CSF_STEPDefaults", dir_.c_str(), 1);
        unsetenv("CSF_STEPUserDefaults");
    }
    ~NoHealingResources() {
        if (!file_.empty()) unlink(file_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    NoHealingResources(const NoHealingResources&) = delete;
    NoHealingResources& operator=(const NoHealingResources&) = delete;
    bool ok() const { return ok_; }
    static constexpr const char* kSequence = "NoHealing";

private:
    std::string dir_, file_;
    bool ok_ = false;
};

// Points a reader at the resources' sequence, so that it transfers without
// repair, and quiets its messages: the skipped operator is reported as an
// error on standard output, which carries the programs' reports. Call it once
// a reader is made (its constructor registers the settings). False when
// repair cannot be switched off.
inline bool switch_off_repair(const NoHealingResources& resources) {
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    return resources.ok() && Interface_Static::SetCVal("read.step.resource.name", "STEP") &&
           Interface_Static::SetCVal("read.step.sequence", NoHealingResources::kSequence);
}

// Adds the curves on the face that the file left out (a STEP file need not
// carry them): each is projected from its edge, a seam's two on either side
// of the period, placed in the period where its loop runs on, and made to run
// with its edge's parameter (the edge's tolerance covers the projection's
// error). The face is taken as its surface runs (forward), so a seam's two
// curves go on the sides its uses take there, whichever way the face is
// turned. Loops whose edges all carry their curves are left alone; no edge,
// vertex or 3D curve is added, removed or moved. Returns how many edges of the
// face lacked their curve.
inline int add_missing_pcurves(const TopoDS_Face& forward) {
    int added = 0;
    ShapeAnalysis_Edge analysis;
    for (TopoDS_Iterator it(forward); it.More(); it.Next()) {
        if (it.Value().ShapeType() != TopAbs_WIRE) continue;
        const TopoDS_Wire& wire = TopoDS::Wire(it.Value());
        int missing = 0;
        for (TopExp_Explorer ex(wire, TopAbs_EDGE); ex.More(); ex.Next())
            if (!analysis.HasPCurve(TopoDS::Edge(ex.Current()), forward)) ++missing;
        if (missing == 0) continue;
        added += missing;
        ShapeFix_Wire fix(wire, forward, Precision::Confusion());
        fix.ModifyTopologyMode() = Standard_False;
        fix.FixReversed2dMode() = 0;
        fix.FixRemovePCurveMode() = 0;
        fix.FixRemoveCurve3dMode() = 0;
        fix.FixAddCurve3dMode() = 0;
        fix.FixSameParameterMode() = 1;
        fix.FixVertexToleranceMode() = 0;
        fix.FixAddPCurveMode() = 1;
        fix.FixSeamMode() = 1;
        fix.FixShiftedMode() = 1;
        fix.FixEdgeCurves();
    }
    return added;
}
