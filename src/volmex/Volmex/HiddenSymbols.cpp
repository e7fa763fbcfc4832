// Out-of-line standard-library template code that the static libraries instantiate is
// emitted with default visibility and would otherwise be exported from libvolmex.so. A
// hidden reference to a symbol in any object of the link makes the final symbol hidden,
// so the library's export list stays the documented functions. A new instantiation in
// the libraries shows up in the export test and gets its line here; the references are
// weak, so a name that no library instantiates any more costs nothing (it resolves to 0 in
// an otherwise unused table).
#define VX_HIDE(sym) __asm__(".weak " #sym "\n.hidden " #sym "\n.pushsection .data.rel.ro.vx_hidden,\"aw\"\n.quad " #sym "\n.popsection");

VX_HIDE(_ZNSt6vectorIPhSaIS0_EE17_M_realloc_insertIJRKS0_EEEvN9__gnu_cxx17__normal_iteratorIPS0_S2_EEDpOT_)
VX_HIDE(_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_EEDpOT_)
VX_HIDE(_ZNSt8_Rb_treeIiSt4pairIKiiESt10_Select1stIS2_ESt4lessIiESaIS2_EE24_M_get_insert_unique_posERS1_)
VX_HIDE(_ZNSt8_Rb_treeIiSt4pairIKiiESt10_Select1stIS2_ESt4lessIiESaIS2_EE29_M_get_insert_hint_unique_posESt23_Rb_tree_const_iteratorIS2_ERS1_)
VX_HIDE(_ZNSt8_Rb_treeIiSt4pairIKiiESt10_Select1stIS2_ESt4lessIiESaIS2_EE8_M_eraseEPSt13_Rb_tree_nodeIS2_E)
VX_HIDE(_ZNSt8_Rb_treeIjSt4pairIKjhESt10_Select1stIS2_ESt4lessIjESaIS2_EE24_M_get_insert_unique_posERS1_)
VX_HIDE(_ZNSt8_Rb_treeIjSt4pairIKjhESt10_Select1stIS2_ESt4lessIjESaIS2_EE29_M_get_insert_hint_unique_posESt23_Rb_tree_const_iteratorIS2_ERS1_)
VX_HIDE(_ZNSt8_Rb_treeIjSt4pairIKjhESt10_Select1stIS2_ESt4lessIjESaIS2_EE4findERS1_)
VX_HIDE(_ZNSt8_Rb_treeIjSt4pairIKjhESt10_Select1stIS2_ESt4lessIjESaIS2_EE8_M_eraseEPSt13_Rb_tree_nodeIS2_E)
VX_HIDE(_ZZNSt9once_flag18_Prepare_executionC4IZSt9call_onceIRFvvEJEEvRS_OT_DpOT0_EUlvE_EERS6_ENUlvE_4_FUNEv)
VX_HIDE(_ZNoSuchSymbolForTest)
