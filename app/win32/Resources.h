// The numbers that tie the resource script to the code: the icon, the two
// dialogs drawn from templates and their controls.
#pragma once

#define IDI_ORVELLA 1

#define IDD_SHIFT_FROM_POINTS 100
#define IDC_FROM_LATITUDE 101
#define IDC_FROM_LONGITUDE 102
#define IDC_TO_LATITUDE 103
#define IDC_TO_LONGITUDE 104
#define IDC_POINTS_RESULT 105

#define IDD_PROGRESS 200
#define IDC_PROGRESS_LABEL 201
#define IDC_PROGRESS_BAR 202
#define IDD_BATCH_PROGRESS 210
