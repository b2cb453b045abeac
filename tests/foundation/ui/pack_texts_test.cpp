/*
 * Checks the catalogue that gives the Spanish texts of the component packs by identifier, and the
 * loading of Qt's own translations. The constant lists hold the expected identifiers, and kZonas
 * joins them into one sequence whose order the catalogue has to follow. The first test compares
 * identifiers and order, the second compares some texts letter by letter, and the third asks Qt
 * for a translated word. A new catalogue text that belongs to one of these areas needs its
 * identifier at the same place in the list here, and the total count raised.
 */
#include "foundation/ui/pack_texts.h"

#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// The identified texts of each area of the component packs, in catalogue order.

// Grid views.
constexpr std::string_view kVistasRejilla[] = {
    "scxGridRecursiveLevels", "scxGridDeletingConfirmationCaption", "scxGridDeletingFocusedConfirmationText",
    "scxGridDeletingSelectedConfirmationText", "scxGridNoDataInfoText", "scxGridNewItemRowInfoText",
    "scxGridFilterIsEmpty", "scxGridCustomizationFormCaption", "scxGridCustomizationFormColumnsPageCaption",
    "scxGridGroupByBoxCaption", "scxGridFilterCustomizeButtonCaption", "scxGridColumnsQuickCustomizationHint",
    "scxGridCustomizationFormBandsPageCaption", "scxGridBandsQuickCustomizationHint",
    "scxGridCustomizationFormRowsPageCaption", "scxGridConverterIntermediaryMissing",
    "scxGridConverterNotExistGrid", "scxGridConverterNotExistComponent", "scxImportErrorCaption",
    "scxNotExistGridView", "scxNotExistGridLevel", "scxCantCreateExportOutputFile", "scxGridYesterday",
    "scxGridToday", "scxGridTomorrow", "scxGridLast30Days", "scxGridLast14Days", "scxGridLast7Days",
    "scxGridNext7Days", "scxGridNext14Days", "scxGridNext30Days", "scxGridLastTwoWeeks", "scxGridLastWeek",
    "scxGridThisWeek", "scxGridNextWeek", "scxGridNextTwoWeeks", "scxGridLastMonth", "scxGridThisMonth",
    "scxGridNextMonth", "scxGridLastYear", "scxGridThisYear", "scxGridNextYear", "scxGridPast",
    "scxGridFuture", "scxGridMonthFormat", "scxGridYearFormat", "scxGridChartCategoriesDisplayText",
    "scxGridChartValueHintFormat", "scxGridChartPercentValueTickMarkLabelFormat",
    "scxGridChartToolBoxDataLevels", "scxGridChartToolBoxDataLevelSelectValue",
    "scxGridChartToolBoxCustomizeButtonCaption", "scxGridChartNoneDiagramDisplayText",
    "scxGridChartColumnDiagramDisplayText", "scxGridChartBarDiagramDisplayText",
    "scxGridChartLineDiagramDisplayText", "scxGridChartAreaDiagramDisplayText",
    "scxGridChartPieDiagramDisplayText", "scxGridChartCustomizationFormSeriesPageCaption",
    "scxGridChartCustomizationFormSortBySeries", "scxGridChartCustomizationFormNoSortedSeries",
    "scxGridChartCustomizationFormDataGroupsPageCaption", "scxGridChartCustomizationFormOptionsPageCaption",
    "scxGridChartLegend", "scxGridChartLegendKeyBorder", "scxGridChartPosition",
    "scxGridChartPositionDefault", "scxGridChartPositionNone", "scxGridChartPositionLeft",
    "scxGridChartPositionTop", "scxGridChartPositionRight", "scxGridChartPositionBottom",
    "scxGridChartAlignment", "scxGridChartAlignmentDefault", "scxGridChartAlignmentStart",
    "scxGridChartAlignmentCenter", "scxGridChartAlignmentEnd", "scxGridChartOrientation",
    "scxGridChartOrientationDefault", "scxGridChartOrientationHorizontal", "scxGridChartOrientationVertical",
    "scxGridChartBorder", "scxGridChartTitle", "scxGridChartToolBox", "scxGridChartDiagramSelector",
    "scxGridChartOther", "scxGridChartValueHints",
};

// Library, tree list and export.
constexpr std::string_view kBibliotecaArbolExportacion[] = {
    "scxIndexOutOfBounds", "scxInvalidStreamFormat", "scxMultiSelectRequired", "scxCustomizeCaption",
    "scxColumnsCaption", "scxBandsCaption", "scxOperationNotSupported",
    "scxTreeListDeletingFocusedConfirmationText", "scxTreeListDeletingConfirmationCaption",
    "scxExportNotVisibleControl",
};

// Editors.
constexpr std::string_view kEditores[] = {
    "cxSEditButtonCancel", "cxSEditButtonOK", "cxSDatePopupClear", "cxSDatePopupNow", "cxSDatePopupOK",
    "cxSDatePopupToday", "cxSDateError",
};

// Filter.
constexpr std::string_view kFiltro[] = {
    "cxSFilterOperatorEqual", "cxSFilterOperatorNotEqual", "cxSFilterOperatorLess",
    "cxSFilterOperatorLessEqual", "cxSFilterOperatorGreater", "cxSFilterOperatorGreaterEqual",
    "cxSFilterOperatorLike", "cxSFilterOperatorNotLike", "cxSFilterOperatorBetween",
    "cxSFilterOperatorNotBetween", "cxSFilterOperatorInList", "cxSFilterOperatorNotInList",
    "cxSFilterOperatorYesterday", "cxSFilterOperatorToday", "cxSFilterOperatorTomorrow",
    "cxSFilterOperatorLast7Days", "cxSFilterOperatorLastWeek", "cxSFilterOperatorLast14Days",
    "cxSFilterOperatorLastTwoWeeks", "cxSFilterOperatorLast30Days", "cxSFilterOperatorLastMonth",
    "cxSFilterOperatorLastYear", "cxSFilterOperatorPast", "cxSFilterOperatorThisWeek",
    "cxSFilterOperatorThisMonth", "cxSFilterOperatorThisYear", "cxSFilterOperatorNext7Days",
    "cxSFilterOperatorNextWeek", "cxSFilterOperatorNext14Days", "cxSFilterOperatorNextTwoWeeks",
    "cxSFilterOperatorNext30Days", "cxSFilterOperatorNextMonth", "cxSFilterOperatorNextYear",
    "cxSFilterOperatorFuture", "cxSFilterAndCaption", "cxSFilterOrCaption", "cxSFilterNotCaption",
    "cxSFilterBlankCaption", "cxSFilterOperatorIsNull", "cxSFilterOperatorIsNotNull",
    "cxSFilterOperatorBeginsWith", "cxSFilterOperatorDoesNotBeginWith", "cxSFilterOperatorEndsWith",
    "cxSFilterOperatorDoesNotEndWith", "cxSFilterOperatorContains", "cxSFilterOperatorDoesNotContain",
    "cxSFilterBoxAllCaption", "cxSFilterBoxCustomCaption", "cxSFilterBoxBlanksCaption",
    "cxSFilterBoxNonBlanksCaption",
};

// Filter control.
constexpr std::string_view kControlFiltro[] = {
    "cxSFilterBoolOperatorAnd", "cxSFilterBoolOperatorOr", "cxSFilterBoolOperatorNotAnd",
    "cxSFilterBoolOperatorNotOr", "cxSFilterRootButtonCaption", "cxSFilterAddCondition", "cxSFilterAddGroup",
    "cxSFilterRemoveRow", "cxSFilterClearAll", "cxSFilterFooterAddCondition", "cxSFilterGroupCaption",
    "cxSFilterRootGroupCaption", "cxSFilterControlNullString", "cxSFilterErrorBuilding",
    "cxSFilterDialogCaption", "cxSFilterDialogInvalidValue", "cxSFilterDialogUse",
    "cxSFilterDialogSingleCharacter", "cxSFilterDialogCharactersSeries", "cxSFilterDialogOperationAnd",
    "cxSFilterDialogOperationOr", "cxSFilterDialogRows", "cxSFilterControlDialogCaption",
    "cxSFilterControlDialogNewFile", "cxSFilterControlDialogOpenDialogCaption",
    "cxSFilterControlDialogSaveDialogCaption", "cxSFilterControlDialogActionSaveCaption",
    "cxSFilterControlDialogActionOpenCaption", "cxSFilterControlDialogActionApplyCaption",
    "cxSFilterControlDialogActionOkCaption", "cxSFilterControlDialogActionCancelCaption",
    "cxSFilterControlDialogFileExt", "cxSFilterControlDialogFileFilter",
};

// Grid pop-up menu.
constexpr std::string_view kMenuRejilla[] = {
    "cxSGridNone", "cxSGridSortColumnAsc", "cxSGridSortColumnDesc", "cxSGridClearSorting",
    "cxSGridGroupByThisField", "cxSGridRemoveThisGroupItem", "cxSGridGroupByBox", "cxSGridAlignmentSubMenu",
    "cxSGridAlignLeft", "cxSGridAlignRight", "cxSGridAlignCenter", "cxSGridRemoveColumn",
    "cxSGridFieldChooser", "cxSGridBestFit", "cxSGridBestFitAllColumns", "cxSGridShowFooter",
    "cxSGridShowGroupFooter", "cxSGridSumMenuItem", "cxSGridMinMenuItem", "cxSGridMaxMenuItem",
    "cxSGridCountMenuItem", "cxSGridAvgMenuItem", "cxSGridNoneMenuItem",
};

// Pivot grid.
constexpr std::string_view kTablaDinamica[] = {
    "scxDataField", "scxDropFilterFields", "scxDropDataItems", "scxDropRowFields", "scxDropColumnFields",
    "scxGrandTotal", "scxNoDataToDisplay", "scxAddTo", "scxDragItems", "scxFieldListCaption", "scxRowArea",
    "scxColumnArea", "scxFilterArea", "scxDataArea", "scxGroupTotal", "scxGroupCount", "scxGroupSum",
    "scxGroupMin", "scxGroupMax", "scxGroupAverage", "scxGroupStdDev", "scxGroupStdDevP", "scxGroupVariance",
    "scxGroupVarianceP", "scxGroupCustom", "scxOthers", "scxPivotGridShowAll", "scxPivotGridOk",
    "scxPivotGridCancel", "scxQuarterFormat", "scxFieldNotADataField", "scxInvalidLayout",
    "scxNotImplemented", "scxSeparator", "scxHide", "scxOrder", "scxMoveToBeginning", "scxMoveToEnd",
    "scxMoveToLeft", "scxMoveToRight", "scxExpand", "scxCollapse", "scxExpandAll", "scxCollapseAll",
    "scxShowCustomization", "scxHideCustomization", "scxShowPrefilterDialog", "scxPrefilterIsEmpty",
    "scxPrefilterCustomizeButtonCaption", "scxConnectUsing", "scxAnalysisServer", "scxCubeFile", "scxFile",
    "scxServer", "scxDatabase", "scxCube", "scxMeasures", "scxUnsupportedProviderVersion",
    "scxOLAPTotalCaption", "scxInvalidProviderVersion",
};

// Spreadsheet.
constexpr std::string_view kHojaCalculo[] = {
    "scxSheetName", "scxSpreadSheetErrorReadSST", "scxSpreadSheetInvalidSheetNumber",
    "scxSpreadSheetInvalidFileName", "scxSpreadSheetInvalidFileFormat", "scxSpreadSheetInvalidStreamFormat",
    "scxSpreadSheetInvalidSheetCaption", "scxSpreadSheetSheetPageExist", "scxSpreadSheetMergeCellError",
    "scxChangePartOfMergeCells", "scxSpreadSheetMergeCellError2", "scxSpreadSheetDefineNameError",
    "scxSpreadSheetDefineNameError2", "scxSpreadSheetDeleteLastSheet", "scxPopupMenuMergeCells",
    "scxPopupMenuSplitCells", "scxPopupMenuFormatCells", "scxPopupMenuHideRows", "scxPopupMenuUnhideRows",
    "scxPopupMenuHideCols", "scxPopupMenuUnhideCols", "scxSpreadSheetShiftCellLeft",
    "scxSpreadSheetShiftCellTop", "scxSpreadSheetShiftCellRight", "scxSpreadSheetShiftCellBottom",
    "scxSpreadSheetAllRow", "scxSpreadSheetAllColumn", "scxSpreadSheetDeleteCells",
    "scxSpreadSheetInsertCells", "scxDataStorageErrorReadCellRecord", "scxDataStorageErrorSetCellRecord",
    "scxStyleInvalidColorIndex", "scxStyleInvalidCellStyle", "scxCaclulatorCyclingError",
    "scxCaclulatorConstructFormula", "scxCaclulatorParseFormula", "scxCaclulatorStringExpression",
    "scxCaclulatorFuncInvalidIndex", "scxCaclulatorFuncInvalidName", "scxCaclulatorErrorSymbol",
    "scxCaclulatorErrorString", "scxCaclulatorUnknownExpression", "scxCaclulatorUnknownToken",
    "scxCaclulatorDivByZero", "scxCaclulatorTypeErr", "scxCaclulatorMissingTokens",
    "scxCaclulatorMissingParamters", "scxCaclulatorFuncNeedResult", "scxFormApply", "scxFormCancel",
    "scxFormOk", "scxFormatDialogFormatCaption", "scxFormatCellStyle", "scxFormatCellStyleType",
    "scxFormatStyleStyleSettings", "scxFormatStyleGeneral", "scxFormatStyleCurrency", "scxFormatStyleNumber",
    "scxFormatStyleDateTime", "scxFormatStyleText", "scxGeneralStyleDescription", "scxNumberStyleDescription",
    "scxCurrencyStyleDescription", "scxDateTimeStyleDescription", "scxTextStyleDescription",
    "scxFormatDialogText", "scxFormatDialogBorder", "scxFormatDialogPatterns", "scxFormatDialogHorzAlign",
    "scxFormatDialogVertAlign", "scxFormatDialogTextAlignment", "scxFormatDialogTextControl",
    "scxFormatDialogGeneral", "scxFormatDialogLeft", "scxFormatDialogCenter", "scxFormatDialogRight",
    "scxFormatDialogFill", "scxFormatDialogJustify", "scxFormatDialogTop", "scxFormatDialogBottom",
    "scxFormatDialogWrap", "scxFormatDialogFont", "scxFormatDialogNone", "scxFormatDialogNone2",
    "scxFormatDialogOutline", "scxFormatDialogInside", "scxFormatDialogItems", "scxFormatDialogAllBorder",
    "scxFormatDialogLine", "scxFormatDialogStyle", "scxFormatDialogColor", "scxFormatDialogTextStr",
    "scxFormatDialogCellShading", "scxFormatDialogSample", "scxFormatDialogPattern",
    "scxFormatDialogSampleText", "scxUseDefaultColor", "scxColorEditorCaption", "scxChangeCellsStyle",
    "scxChangeCellsData", "scxChangeInsertCells", "scxChangeDeleteCells", "scxPasteCommand", "scxCutCommand",
    "scxMergeCells", "scxSplitCells", "scxSortCellsAction", "scxClearCells", "scxClearAllAction",
    "scxColorBoxAutomatic", "scxColorBoxNone", "scxExcelImportUndefinedString", "scxXLSNameRef",
    "scxXLSFileHasUnknownFunction", "scxWorkbookWrite", "scxWorkbookRead",
};

// Bars and ribbon.
constexpr std::string_view kBarras[] = {
    "dxSBAR_LOOKUPDIALOGCAPTION", "dxSBAR_LOOKUPDIALOGOK", "dxSBAR_LOOKUPDIALOGCANCEL", "dxSBAR_DIALOGOK",
    "dxSBAR_DIALOGCANCEL", "dxSBAR_COLOR_STR_0", "dxSBAR_COLOR_STR_1", "dxSBAR_COLOR_STR_2",
    "dxSBAR_COLOR_STR_3", "dxSBAR_COLOR_STR_4", "dxSBAR_COLOR_STR_5", "dxSBAR_COLOR_STR_6",
    "dxSBAR_COLOR_STR_7", "dxSBAR_COLOR_STR_8", "dxSBAR_COLOR_STR_9", "dxSBAR_COLOR_STR_10",
    "dxSBAR_COLOR_STR_11", "dxSBAR_COLOR_STR_12", "dxSBAR_COLOR_STR_13", "dxSBAR_COLOR_STR_14",
    "dxSBAR_COLOR_STR_15", "dxSBAR_COLORAUTOTEXT", "dxSBAR_COLORCUSTOMTEXT", "dxSBAR_DATETODAY",
    "dxSBAR_DATECLEAR", "dxSBAR_DATEDIALOGCAPTION", "dxSBAR_TREEVIEWDIALOGCAPTION",
    "dxSBAR_IMAGEDIALOGCAPTION", "dxSBAR_IMAGEINDEX", "dxSBAR_IMAGETEXT", "dxSBAR_PLACEFORCONTROL",
    "dxSBAR_CANTASSIGNCONTROL", "dxSBAR_CXEDITVALUEDIALOGCAPTION", "dxSBAR_WANTTORESETTOOLBAR",
    "dxSBAR_WANTTORESETUSAGEDATA", "dxSBAR_BARMANAGERMORETHANONE", "dxSBAR_BARMANAGERBADOWNER",
    "dxSBAR_NOBARMANAGERS", "dxSBAR_WANTTODELETETOOLBAR", "dxSBAR_WANTTODELETETOOLBARS",
    "dxSBAR_WANTTODELETECATEGORY", "dxSBAR_WANTTOCLEARCOMMANDS", "dxSBAR_RECURSIVEMENUS",
    "dxSBAR_COMMANDNAMECANNOTBEBLANK", "dxSBAR_TOOLBAREXISTS", "dxSBAR_RECURSIVEGROUPS",
    "dxSBAR_WANTTODELETECOMPLEXITEM", "dxSBAR_CANTPLACEQUICKACCESSGROUPBUTTON",
    "dxSBAR_QUICKACCESSGROUPBUTTONTOOLBARNOTDOCKEDINRIBBON", "dxSBAR_QUICKACCESSALREADYHASGROUPBUTTON",
    "dxSBAR_CANTPLACESEPARATOR", "dxSBAR_CANTPLACERIBBONGALLERY", "dxSBAR_CANTMERGEBARMANAGER",
    "dxSBAR_CANTMERGETOOLBAR", "dxSBAR_CANTMERGEWITHMERGEDTOOLBAR", "dxSBAR_CANTUNMERGETOOLBAR",
    "dxSBAR_ONEOFTOOLBARSALREADYMERGED", "dxSBAR_ONEOFTOOLBARSHASMERGEDTOOLBARS",
    "dxSBAR_TOOLBARHASMERGEDTOOLBARS", "dxSBAR_TOOLBARSALREADYMERGED", "dxSBAR_TOOLBARSARENOTMERGED",
    "dxSBAR_DEFAULTCATEGORYNAME", "dxSBAR_NEWBUTTONCAPTION", "dxSBAR_NEWITEMCAPTION",
    "dxSBAR_NEWRIBBONGALLERYITEMCAPTION", "dxSBAR_NEWSEPARATORCAPTION", "dxSBAR_NEWSUBITEMCAPTION",
    "dxSBAR_CP_ADDSUBITEM", "dxSBAR_CP_ADDBUTTON", "dxSBAR_CP_ADDSEPARATOR", "dxSBAR_CP_ADDDXITEM",
    "dxSBAR_CP_ADDCXITEM", "dxSBAR_CP_ADDGROUPBUTTON", "dxSBAR_CP_DELETEITEM", "dxSBAR_CP_DELETELINK",
    "dxSBAR_CP_RESET", "dxSBAR_CP_DELETE", "dxSBAR_CP_NAME", "dxSBAR_CP_CAPTION",
    "dxSBAR_CP_BUTTONPAINTSTYLEMENU", "dxSBAR_CP_DEFAULTSTYLE", "dxSBAR_CP_TEXTONLYALWAYS",
    "dxSBAR_CP_TEXTONLYINMENUS", "dxSBAR_CP_IMAGEANDTEXT", "dxSBAR_CP_BEGINAGROUP", "dxSBAR_CP_VISIBLE",
    "dxSBAR_CP_MOSTRECENTLYUSED", "dxSBAR_CP_POSITIONMENU", "dxSBAR_CP_VIEWLEVELSMENU",
    "dxSBAR_CP_ALLVIEWLEVELS", "dxSBAR_CP_SINGLEVIEWLEVELITEMSUFFIX", "dxSBAR_CP_BUTTONGROUPMENU",
    "dxSBAR_CP_BUTTONGROUP", "dxSBAR_CP_BUTTONUNGROUP", "dxSBAR_ADDEX", "dxSBAR_RENAMEEX", "dxSBAR_DELETE",
    "dxSBAR_CLEAR", "dxSBAR_VISIBLE", "dxSBAR_OK", "dxSBAR_CANCEL", "dxSBAR_SUBMENUEDITOR",
    "dxSBAR_SUBMENUEDITORCAPTION", "dxSBAR_INSERTEX", "dxSBAR_MOVEUP", "dxSBAR_MOVEDOWN",
    "dxSBAR_POPUPMENUEDITOR", "dxSBAR_TABSHEET1", "dxSBAR_TABSHEET2", "dxSBAR_TABSHEET3", "dxSBAR_TOOLBARS",
    "dxSBAR_TNEW", "dxSBAR_TRENAME", "dxSBAR_TDELETE", "dxSBAR_TRESET", "dxSBAR_CLOSE", "dxSBAR_CAPTION",
    "dxSBAR_CATEGORIES", "dxSBAR_COMMANDS", "dxSBAR_DESCRIPTION", "dxSBAR_MDIMINIMIZE", "dxSBAR_MDIRESTORE",
    "dxSBAR_MDICLOSE", "dxSBAR_CUSTOMIZE", "dxSBAR_ADDREMOVEBUTTONS", "dxSBAR_MOREBUTTONS",
    "dxSBAR_RESETTOOLBAR", "dxSBAR_EXPAND", "dxSBAR_DRAGTOMAKEMENUFLOAT", "dxSBAR_MORECOMMANDS",
    "dxSBAR_SHOWBELOWRIBBON", "dxSBAR_SHOWABOVERIBBON", "dxSBAR_MINIMIZERIBBON", "dxSBAR_ADDTOQAT",
    "dxSBAR_ADDTOQATITEMNAME", "dxSBAR_REMOVEFROMQAT", "dxSBAR_CUSTOMIZEQAT", "dxSBAR_ADDGALLERYNAME",
    "dxSBAR_SHOWALLGALLERYGROUPS", "dxSBAR_HIDEALLGALLERYGROUPS", "dxSBAR_CLEARGALLERYFILTER",
    "dxSBAR_GALLERYEMPTYFILTERCAPTION", "dxSBAR_TOOLBARNEWNAME", "dxSBAR_CATEGORYADD",
    "dxSBAR_CATEGORYINSERT", "dxSBAR_CATEGORYRENAME", "dxSBAR_TOOLBARADD", "dxSBAR_TOOLBARRENAME",
    "dxSBAR_CATEGORYNAME", "dxSBAR_TOOLBARNAME", "dxSBAR_CUSTOMIZINGFORM", "dxSBAR_MODIFY",
    "dxSBAR_PERSMENUSANDTOOLBARS", "dxSBAR_MENUSSHOWRECENTITEMS", "dxSBAR_SHOWFULLMENUSAFTERDELAY",
    "dxSBAR_RESETUSAGEDATA", "dxSBAR_OTHEROPTIONS", "dxSBAR_LARGEICONS", "dxSBAR_HINTOPT1", "dxSBAR_HINTOPT2",
    "dxSBAR_MENUANIMATIONS", "dxSBAR_MENUANIM1", "dxSBAR_MENUANIM2", "dxSBAR_MENUANIM3", "dxSBAR_MENUANIM4",
    "dxSBAR_MENUANIM5", "dxSBAR_CANTFINDBARMANAGERFORSTATUSBAR", "dxSBAR_BUTTONDEFAULTACTIONDESCRIPTION",
    "dxSBAR_GDIPLUSNEEDED", "dxSBAR_RIBBONMORETHANONE", "dxSBAR_RIBBONBADOWNER", "dxSBAR_RIBBONBADPARENT",
    "dxSBAR_RIBBONADDTAB", "dxSBAR_RIBBONDELETETAB", "dxSBAR_RIBBONADDEMPTYGROUP",
    "dxSBAR_RIBBONADDGROUPWITHTOOLBAR", "dxSBAR_RIBBONDELETEGROUP", "dxSBAR_ACCESSIBILITY_RIBBONNAME",
    "dxSBAR_ACCESSIBILITY_RIBBONTABCOLLECTIONNAME",
};

// Pairs a list with a readable name, so that the lists, which differ in length and therefore in
// array type, can be walked by one loop.
struct tZona {
  // Used only in failure messages, where it tells which list to look at.
  const char* Nombre;
  // A view that copies nothing. The lists it refers to are constants at namespace scope, so they
  // last for the whole run.
  std::span<const std::string_view> Identificadores;
};

// The sequence of the rows matters as much as the order inside each list. The grid views hold 87
// identifiers at positions 0 to 86, so "scxIndexOutOfBounds", the first of the next list, has to
// be found at position 87, and "cxSEditButtonCancel", after ten more, at 97. Swapping two rows
// here makes the order check fail although no identifier is missing.
constexpr tZona kZonas[] = {
    {"Grid views", kVistasRejilla},
    {"Library, tree list and export", kBibliotecaArbolExportacion},
    {"Editors", kEditores},
    {"Filter", kFiltro},
    {"Filter control", kControlFiltro},
    {"Grid pop-up menu", kMenuRejilla},
    {"Pivot grid", kTablaDinamica},
    {"Spreadsheet", kHojaCalculo},
    {"Bars and ribbon", kBarras},
};

// Works in three passes: it gathers the expected identifiers, scans the catalogue once, and then
// compares the two sequences. Identifiers that are in the catalogue but not in the lists are
// accepted, while missing, repeated or misplaced ones fail. They also have to carry a text that is
// not empty.
TEST(TextosComponentes, EveryIdentifiedTextOnceAreaByAreaInOrder) {
  // A set for quick membership tests. It sorts its contents, so it cannot tell the order, which is
  // why orden is kept beside it.
  std::set<std::string_view> esperados;
  std::vector<std::string_view> orden;
  for (const tZona& z : kZonas) {
    for (std::string_view id : z.Identificadores) {
      // insert() returns a pair whose second part is false when the value was already there. A
      // name listed in two areas is caught here, before it can confuse the comparison with the
      // catalogue.
      EXPECT_TRUE(esperados.insert(id).second) << "listed twice: " << id;
      // Appended even when the name was a duplicate, so the total below counts the entries as
      // written in the lists.
      orden.push_back(id);
    }
  }
  // Guards the lists themselves: an entry dropped by mistake from a list would otherwise pass
  // unnoticed, because the catalogue may contain names that are not expected. This number has to
  // change together with the lists.
  EXPECT_EQ(orden.size(), 565u);

  // Rows of other stand-ins may sit in the catalogue too; ours keep the order.
  std::set<std::string_view> vistos;
  // Keeps the expected identifiers in the order in which the catalogue gives them. Both this
  // vector and vistos hold views and not copies, so the characters of the identifiers have to
  // outlive the loop.
  std::vector<std::string_view> hallados;
  for (const tTextoComponente& t : Textos_Componentes()) {
    // Uniqueness is required of the whole catalogue, including rows outside the expected lists.
    // Two rows with the same identifier would leave it unclear which text a lookup should give.
    EXPECT_TRUE(vistos.insert(t.Identificador).second) << "repeated: " << t.Identificador;
    // Comparing as string_view looks at the characters; comparing two plain character pointers
    // would look at the addresses.
    EXPECT_NE(std::string_view(t.Texto), "") << t.Identificador;
    // Rows outside the lists are left out here, so they may stand between expected ones without
    // shifting the positions compared below. If the catalogue had expected A, a foreign row X and
    // expected B, hallados would hold just A and B.
    if (esperados.count(t.Identificador) != 0) hallados.push_back(t.Identificador);
  }
  // Runs before the order check and does not stop at a failure, so all missing names are reported
  // in one run. The order check alone would stop at the first gap and hide the rest.
  for (std::string_view id : orden) EXPECT_EQ(vistos.count(id), 1u) << "missing: " << id;

  // One index runs through all the areas and is not reset between them, so it is a position in the
  // joined sequence. That is how the order of the areas is checked along with the order inside
  // each one.
  size_t i = 0;
  for (const tZona& z : kZonas) {
    for (std::string_view id : z.Identificadores) {
      // Has to come before the comparison, since reading hallados past its end is undefined. It
      // fails when the catalogue ran out of expected rows early, and the message names the area
      // that was being compared.
      ASSERT_LT(i, hallados.size()) << z.Nombre;
      // Stops at the first difference on purpose: after one missing or misplaced row the later
      // positions can be shifted too, and hundreds of messages would follow from one cause. The
      // position in the message counts from 0 over all areas, not from the start of the area
      // named.
      ASSERT_EQ(hallados[i], id) << z.Nombre << ", position " << i;
      ++i;
    }
  }
}

// Compares selected rows character by character, as the test before it only requires that a text
// is not empty. The selection has at least one row from each of the nine areas.
TEST(TextosComponentes, TellingRowsReadExactly) {
  struct Caso {
    const char* Identificador;
    const char* Texto;
  };
  // The elements are spelled out as Caso so that the compiler can deduce the type of the braced
  // list. The list lives until the loop ends, so referring to its elements is valid.
  for (const Caso& c : {
           // Blanks count in these rows: "  Columnas   " has two leading and three trailing
           // spaces, and "Hoja " ends in one. Trimming a text in the catalogue, or here, breaks
           // the match.
           Caso{"scxGridDeletingFocusedConfirmationText", "¿Desea borrar el registro?"},
           Caso{"scxGridNoDataInfoText", "<No hay datos disponibles>"},
           Caso{"scxGridGroupByBoxCaption",
                "Arrastre aquí la cabecera de las columnas por las que desee agrupar los datos"},
           Caso{"scxColumnsCaption", "  Columnas   "},
           Caso{"cxSEditButtonOK", "Aceptar"},
           Caso{"cxSDatePopupToday", "Hoy"},
           Caso{"cxSFilterOperatorEqual", "es igual a"},
           Caso{"cxSFilterBoolOperatorAnd", "Y"},
           Caso{"cxSGridSortColumnAsc", "Orden ascendente"},
           Caso{"scxDropDataItems", "Arrastre campos a la zona de Datos"},
           Caso{"scxSheetName", "Hoja "},
           Caso{"dxSBAR_LOOKUPDIALOGCAPTION", "Seleccione un valor"},
       }) {
    // toStdString() converts to UTF-8, so the accented literals above match only if the compiler
    // also stores them as UTF-8. In that encoding the opening "¿" takes two bytes. The left side
    // is a std::string, so the contents are compared and not the pointers.
    EXPECT_EQ(Texto_Componente(c.Identificador).toStdString(), c.Texto) << c.Identificador;
  }
  // An identifier that is not in the catalogue returns the second argument, which lets a caller
  // supply its own wording.
  EXPECT_EQ(Texto_Componente("noExiste", "defecto"), "defecto");
  // Without a second argument the result is an empty string. QString treats null and empty strings
  // as equal, so this check does not tell one from the other.
  EXPECT_EQ(Texto_Componente("noExiste"), QString());
}

// Covers the words Qt supplies itself, such as the captions of standard buttons, which do not come
// from the component catalogue tested above.
TEST(TextosComponentes, QtSpeaksSpanish) {
  // Translations are looked up through the application object, so it has to exist before they are
  // loaded.
  QApplication& app = testing_support::AplicacionQt();
  // Stops here if the load fails: translate() would then have nothing to look in, and the next
  // check would only repeat the same failure in a less clear way.
  ASSERT_TRUE(Cargar_Traducciones_Qt(app));
  // The lookup key is the context together with the source text, so "Cancel" under another context
  // may have another translation or none. When nothing is found translate() returns the source
  // text, so a failure here would normally show "Cancel" in place of the Spanish word.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
}

}  // namespace
}  // namespace nrv
