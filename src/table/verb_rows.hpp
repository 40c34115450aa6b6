// Verbs: families VB, Vc, Ve, Vf, Vi, Vm, Vp and Vs.
// Each family lists its rows in table order; the families are joined with the other groups
// by compact tag in tag_table.cpp.
#ifndef MORVEX_TABLE_VERB_ROWS_HPP
#define MORVEX_TABLE_VERB_ROWS_HPP

#include "tag_row.hpp"

namespace morvex::internal {

inline constexpr TagRow kVerbRows[] = {
    // Vc: 5 rows, "VCP1" to "VCX3"
    {"Vc-P---1-------", "VCP1"},
    {"Vc-P---2-------", "VCP2"},
    {"Vc-S---1-------", "VCS1"},
    {"Vc-S---2-------", "VCS2"},
    {"Vc-X---3-------", "VCX3"},

    // Vf: 2 rows, "VFA" to "VFN"
    {"Vf--------A----", "VFA"},
    {"Vf--------N----", "VFN"},

    // Ve: 6 rows, "VGPXA" to "VGSYN"
    {"VeXP------A----", "VGPXA"},
    {"VeXP------N----", "VGPXN"},
    {"VeHS------A----", "VGSHA"},
    {"VeHS------N----", "VGSHN"},
    {"VeYS------A----", "VGSYA"},
    {"VeYS------N----", "VGSYN"},

    // Vi: 8 rows, "VMP1A" to "VMS3N"
    {"Vi-P---1--A----", "VMP1A"},
    {"Vi-P---1--N----", "VMP1N"},
    {"Vi-P---2--A----", "VMP2A"},
    {"Vi-P---2--N----", "VMP2N"},
    {"Vi-S---2--A----", "VMS2A"},
    {"Vi-S---2--N----", "VMS2N"},
    {"Vi-S---3--A----", "VMS3A"},
    {"Vi-S---3--N----", "VMS3N"},

    // VB: 24 rows, "VPP1A" to "VUS3N"
    {"VB-P---1P-AA---", "VPP1A"},
    {"VB-P---1P-NA---", "VPP1N"},
    {"VB-P---2P-AA---", "VPP2A"},
    {"VB-P---2P-NA---", "VPP2N"},
    {"VB-P---3P-AA---", "VPP3A"},
    {"VB-P---3P-NA---", "VPP3N"},
    {"VB-S---1P-AA---", "VPS1A"},
    {"VB-S---1P-NA---", "VPS1N"},
    {"VB-S---2P-AA---", "VPS2A"},
    {"VB-S---2P-NA---", "VPS2N"},
    {"VB-S---3P-AA---", "VPS3A"},
    {"VB-S---3P-NA---", "VPS3N"},
    {"VB-P---1F-AA---", "VUP1A"},
    {"VB-P---1F-NA---", "VUP1N"},
    {"VB-P---2F-AA---", "VUP2A"},
    {"VB-P---2F-NA---", "VUP2N"},
    {"VB-P---3F-AA---", "VUP3A"},
    {"VB-P---3F-NA---", "VUP3N"},
    {"VB-S---1F-AA---", "VUS1A"},
    {"VB-S---1F-NA---", "VUS1N"},
    {"VB-S---2F-AA---", "VUS2A"},
    {"VB-S---2F-NA---", "VUS2N"},
    {"VB-S---3F-AA---", "VUS3A"},
    {"VB-S---3F-NA---", "VUS3N"},

    // Vp: 16 rows, "VRAFS2A" to "VRYSN"
    {"VpFS---2R-AA---", "VRAFS2A"},
    {"VpFS---2R-NA---", "VRAFS2N"},
    {"VpNS---2R-AA---", "VRANS2A"},
    {"VpNS---2R-NA---", "VRANS2N"},
    {"VpYS---2R-AA---", "VRAYS2A"},
    {"VpYS---2R-NA---", "VRAYS2N"},
    {"VpMP---XR-AA---", "VRMPA"},
    {"VpMP---XR-NA---", "VRMPN"},
    {"VpNS---XR-AA---", "VRNSA"},
    {"VpNS---XR-NA---", "VRNSN"},
    {"VpQW---XR-AA---", "VRQXA"},
    {"VpQW---XR-NA---", "VRQXN"},
    {"VpTP---XR-AA---", "VRTPA"},
    {"VpTP---XR-NA---", "VRTPN"},
    {"VpYS---XR-AA---", "VRYSA"},
    {"VpYS---XR-NA---", "VRYSN"},

    // Vs: 17 rows, "VSAFS2A" to "VSYSN"
    {"VsFS---2H-AP---", "VSAFS2A"},
    {"VsFS---2H-NP---", "VSAFS2N"},
    {"VsNS---2H-AP---", "VSANS2A"},
    {"VsNS---2H-NP---", "VSANS2N"},
    {"VsYS---2H-AP---", "VSAYS2A"},
    {"VsFS4--XX-AP---", "VSFS4A"},
    {"VsFS4--XX-NP---", "VSFS4N"},
    {"VsMP---XX-AP---", "VSMPA"},
    {"VsMP---XX-NP---", "VSMPN"},
    {"VsNS---XX-AP---", "VSNSA"},
    {"VsNS---XX-NP---", "VSNSN"},
    {"VsQW---XX-AP---", "VSQXA"},
    {"VsQW---XX-NP---", "VSQXN"},
    {"VsTP---XX-AP---", "VSTPA"},
    {"VsTP---XX-NP---", "VSTPN"},
    {"VsYS---XX-AP---", "VSYSA"},
    {"VsYS---XX-NP---", "VSYSN"},

    // Vm: 6 rows, "VVPXA" to "VVSYN"
    {"VmXP------A----", "VVPXA"},
    {"VmXP------N----", "VVPXN"},
    {"VmHS------A----", "VVSHA"},
    {"VmHS------N----", "VVSHN"},
    {"VmYS------A----", "VVSYA"},
    {"VmYS------N----", "VVSYN"},
};

static_assert(sizeof(kVerbRows) / sizeof(TagRow) == 84);

}  // namespace morvex::internal

#endif  // MORVEX_TABLE_VERB_ROWS_HPP
