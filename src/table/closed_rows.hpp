// Closed word classes, abbreviations, punctuation and words without analysis.
// Each family lists its rows in table order; the families are joined with the other groups
// by compact tag in tag_table.cpp.
#ifndef MORVEX_TABLE_CLOSED_ROWS_HPP
#define MORVEX_TABLE_CLOSED_ROWS_HPP

#include "tag_row.hpp"

namespace morvex::internal {

inline constexpr TagRow kClosedRows[] = {
    // A.: 1 row
    {"A.-------------", "ABBRA"},

    // C3: 1 row
    {"C3-------------", "ABBRC"},

    // D!: 1 row
    {"D!-------------", "ABBRD"},

    // N;: 1 row
    {"N;-------------", "ABBRN"},

    // V~: 1 row
    {"V~-------------", "ABBRV"},

    // Xx: 1 row
    {"Xx-------------", "ABBRX"},

    // Db: 1 row
    {"Db-------------", "DB"},

    // Dg: 6 rows, "DG1A" to "DG3N"
    {"Dg-------1A----", "DG1A"},
    {"Dg-------1N----", "DG1N"},
    {"Dg-------2A----", "DG2A"},
    {"Dg-------2N----", "DG2N"},
    {"Dg-------3A----", "DG3A"},
    {"Dg-------3N----", "DG3N"},

    // A2: 2 rows, "HYPH" to "HYPHN"
    {"A2--------A----", "HYPH"},
    {"A2--------N----", "HYPHN"},

    // II: 1 row
    {"II-------------", "I"},

    // J*: 1 row
    {"J*-------------", "JC"},

    // J^: 1 row
    {"J^-------------", "JE"},

    // J,: 6 rows, "JS" to "JVX3"
    {"J,-------------", "JS"},
    {"J,-P---1-------", "JVP1"},
    {"J,-P---2-------", "JVP2"},
    {"J,-S---1-------", "JVS1"},
    {"J,-S---2-------", "JVS2"},
    {"J,-X---3-------", "JVX3"},

    // X@: 2 rows, "NOMORPH" to "NOMORPH1"
    {"X@-------------", "NOMORPH"},
    {"X@------------1", "NOMORPH1"},

    // RR: 7 rows, "R1" to "RX"
    {"RR--1----------", "R1"},
    {"RR--2----------", "R2"},
    {"RR--3----------", "R3"},
    {"RR--4----------", "R4"},
    {"RR--6----------", "R6"},
    {"RR--7----------", "R7"},
    {"RR--X----------", "RX"},

    // RF: 1 row
    {"RF-------------", "RF"},

    // RV: 6 rows, "RV1" to "RV7"
    {"RV--1----------", "RV1"},
    {"RV--2----------", "RV2"},
    {"RV--3----------", "RV3"},
    {"RV--4----------", "RV4"},
    {"RV--6----------", "RV6"},
    {"RV--7----------", "RV7"},

    // TT: 1 row
    {"TT-------------", "T"},

    // Z:: 1 row
    {"Z:-------------", "ZIP"},

    // C=: 1 row
    {"C=-------------", "ZNUM"},

    // Z#: 1 row
    {"Z#-------------", "ZSB"},
};

static_assert(sizeof(kClosedRows) / sizeof(TagRow) == 44);

}  // namespace morvex::internal

#endif  // MORVEX_TABLE_CLOSED_ROWS_HPP
