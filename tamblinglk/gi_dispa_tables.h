// gi_dispa_tables.h: the dispatch layer's function and constant lists, written once as X-macros.
// gi_dispa.cpp expands them into its tables and its call switch, tools/mkinfglk.cpp into the
// Inform 6 header; nothing else may restate them.

#ifndef TAMBLIN_GI_DISPA_TABLES_H
#define TAMBLIN_GI_DISPA_TABLES_H

// GIDISPATCH_FUNCTIONS(F, N): one row per Glk function in ascending order of number (the
// binary search of gidispatch_get_function_by_id relies on the order). F(number, name,
// prototype) for a dispatchable function; N(number, name) for the one function that is listed
// but cannot be dispatched. The library function of a row is glk_ followed by its name.
#define GIDISPATCH_FUNCTIONS(F, N) \
    F(0x0001, exit, "0:") \
    N(0x0002, set_interrupt_handler) \
    F(0x0003, tick, "0:") \
    F(0x0004, gestalt, "3IuIu:Iu") \
    F(0x0005, gestalt_ext, "4IuIu&#Iu:Iu") \
    F(0x0020, window_iterate, "3Qa<Iu:Qa") \
    F(0x0021, window_get_rock, "2Qa:Iu") \
    F(0x0022, window_get_root, "1:Qa") \
    F(0x0023, window_open, "6QaIuIuIuIu:Qa") \
    F(0x0024, window_close, "2Qa<[2IuIu]:") \
    F(0x0025, window_get_size, "3Qa<Iu<Iu:") \
    F(0x0026, window_set_arrangement, "4QaIuIuQa:") \
    F(0x0027, window_get_arrangement, "4Qa<Iu<Iu<Qa:") \
    F(0x0028, window_get_type, "2Qa:Iu") \
    F(0x0029, window_get_parent, "2Qa:Qa") \
    F(0x002A, window_clear, "1Qa:") \
    F(0x002B, window_move_cursor, "3QaIuIu:") \
    F(0x002C, window_get_stream, "2Qa:Qb") \
    F(0x002D, window_set_echo_stream, "2QaQb:") \
    F(0x002E, window_get_echo_stream, "2Qa:Qb") \
    F(0x002F, set_window, "1Qa:") \
    F(0x0030, window_get_sibling, "2Qa:Qa") \
    F(0x0040, stream_iterate, "3Qb<Iu:Qb") \
    F(0x0041, stream_get_rock, "2Qb:Iu") \
    F(0x0042, stream_open_file, "4QcIuIu:Qb") \
    F(0x0043, stream_open_memory, "4&#!CnIuIu:Qb") \
    F(0x0044, stream_close, "2Qb<[2IuIu]:") \
    F(0x0045, stream_set_position, "3QbIsIu:") \
    F(0x0046, stream_get_position, "2Qb:Iu") \
    F(0x0047, stream_set_current, "1Qb:") \
    F(0x0048, stream_get_current, "1:Qb") \
    F(0x0049, stream_open_resource, "3IuIu:Qb") \
    F(0x0060, fileref_create_temp, "3IuIu:Qc") \
    F(0x0061, fileref_create_by_name, "4IuSIu:Qc") \
    F(0x0062, fileref_create_by_prompt, "4IuIuIu:Qc") \
    F(0x0063, fileref_destroy, "1Qc:") \
    F(0x0064, fileref_iterate, "3Qc<Iu:Qc") \
    F(0x0065, fileref_get_rock, "2Qc:Iu") \
    F(0x0066, fileref_delete_file, "1Qc:") \
    F(0x0067, fileref_does_file_exist, "2Qc:Iu") \
    F(0x0068, fileref_create_from_fileref, "4IuQcIu:Qc") \
    F(0x0080, put_char, "1Cu:") \
    F(0x0081, put_char_stream, "2QbCu:") \
    F(0x0082, put_string, "1S:") \
    F(0x0083, put_string_stream, "2QbS:") \
    F(0x0084, put_buffer, "1>+#Cn:") \
    F(0x0085, put_buffer_stream, "2Qb>+#Cn:") \
    F(0x0086, set_style, "1Iu:") \
    F(0x0087, set_style_stream, "2QbIu:") \
    F(0x0090, get_char_stream, "2Qb:Is") \
    F(0x0091, get_line_stream, "3Qb<+#Cn:Iu") \
    F(0x0092, get_buffer_stream, "3Qb<+#Cn:Iu") \
    F(0x00A0, char_to_lower, "2Cu:Cu") \
    F(0x00A1, char_to_upper, "2Cu:Cu") \
    F(0x00B0, stylehint_set, "4IuIuIuIs:") \
    F(0x00B1, stylehint_clear, "3IuIuIu:") \
    F(0x00B2, style_distinguish, "4QaIuIu:Iu") \
    F(0x00B3, style_measure, "5QaIuIu<Iu:Iu") \
    F(0x00C0, select, "1<+[4IuQaIuIu]:") \
    F(0x00C1, select_poll, "1<+[4IuQaIuIu]:") \
    F(0x00D0, request_line_event, "3Qa&+#!CnIu:") \
    F(0x00D1, cancel_line_event, "2Qa<[4IuQaIuIu]:") \
    F(0x00D2, request_char_event, "1Qa:") \
    F(0x00D3, cancel_char_event, "1Qa:") \
    F(0x00D4, request_mouse_event, "1Qa:") \
    F(0x00D5, cancel_mouse_event, "1Qa:") \
    F(0x00D6, request_timer_events, "1Iu:") \
    F(0x00E0, image_get_info, "4Iu<Iu<Iu:Iu") \
    F(0x00E1, image_draw, "5QaIuIsIs:Iu") \
    F(0x00E2, image_draw_scaled, "7QaIuIsIsIuIu:Iu") \
    F(0x00E8, window_flow_break, "1Qa:") \
    F(0x00E9, window_erase_rect, "5QaIsIsIuIu:") \
    F(0x00EA, window_fill_rect, "6QaIuIsIsIuIu:") \
    F(0x00EB, window_set_background_color, "2QaIu:") \
    F(0x00F0, schannel_iterate, "3Qd<Iu:Qd") \
    F(0x00F1, schannel_get_rock, "2Qd:Iu") \
    F(0x00F2, schannel_create, "2Iu:Qd") \
    F(0x00F3, schannel_destroy, "1Qd:") \
    F(0x00F4, schannel_create_ext, "3IuIu:Qd") \
    F(0x00F7, schannel_play_multi, "4>+#Qd>+#IuIu:Iu") \
    F(0x00F8, schannel_play, "3QdIu:Iu") \
    F(0x00F9, schannel_play_ext, "5QdIuIuIu:Iu") \
    F(0x00FA, schannel_stop, "1Qd:") \
    F(0x00FB, schannel_set_volume, "2QdIu:") \
    F(0x00FC, sound_load_hint, "2IuIu:") \
    F(0x00FD, schannel_set_volume_ext, "4QdIuIuIu:") \
    F(0x00FE, schannel_pause, "1Qd:") \
    F(0x00FF, schannel_unpause, "1Qd:") \
    F(0x0100, set_hyperlink, "1Iu:") \
    F(0x0101, set_hyperlink_stream, "2QbIu:") \
    F(0x0102, request_hyperlink_event, "1Qa:") \
    F(0x0103, cancel_hyperlink_event, "1Qa:") \
    F(0x0120, buffer_to_lower_case_uni, "3&+#IuIu:Iu") \
    F(0x0121, buffer_to_upper_case_uni, "3&+#IuIu:Iu") \
    F(0x0122, buffer_to_title_case_uni, "4&+#IuIuIu:Iu") \
    F(0x0123, buffer_canon_decompose_uni, "3&+#IuIu:Iu") \
    F(0x0124, buffer_canon_normalize_uni, "3&+#IuIu:Iu") \
    F(0x0128, put_char_uni, "1Iu:") \
    F(0x0129, put_string_uni, "1U:") \
    F(0x012A, put_buffer_uni, "1>+#Iu:") \
    F(0x012B, put_char_stream_uni, "2QbIu:") \
    F(0x012C, put_string_stream_uni, "2QbU:") \
    F(0x012D, put_buffer_stream_uni, "2Qb>+#Iu:") \
    F(0x0130, get_char_stream_uni, "2Qb:Is") \
    F(0x0131, get_buffer_stream_uni, "3Qb<+#Iu:Iu") \
    F(0x0132, get_line_stream_uni, "3Qb<+#Iu:Iu") \
    F(0x0138, stream_open_file_uni, "4QcIuIu:Qb") \
    F(0x0139, stream_open_memory_uni, "4&#!IuIuIu:Qb") \
    F(0x013A, stream_open_resource_uni, "3IuIu:Qb") \
    F(0x0140, request_char_event_uni, "1Qa:") \
    F(0x0141, request_line_event_uni, "3Qa&+#!IuIu:") \
    F(0x0150, set_echo_line_event, "2QaIu:") \
    F(0x0151, set_terminators_line_event, "2Qa>#Iu:") \
    F(0x0160, current_time, "1<+[3IsIuIs]:") \
    F(0x0161, current_simple_time, "2Iu:Is") \
    F(0x0168, time_to_date_utc, "2>+[3IsIuIs]<+[8IsIsIsIsIsIsIsIs]:") \
    F(0x0169, time_to_date_local, "2>+[3IsIuIs]<+[8IsIsIsIsIsIsIsIs]:") \
    F(0x016A, simple_time_to_date_utc, "3IsIu<+[8IsIsIsIsIsIsIsIs]:") \
    F(0x016B, simple_time_to_date_local, "3IsIu<+[8IsIsIsIsIsIsIsIs]:") \
    F(0x016C, date_to_time_utc, "2>+[8IsIsIsIsIsIsIsIs]<+[3IsIuIs]:") \
    F(0x016D, date_to_time_local, "2>+[8IsIsIsIsIsIsIsIs]<+[3IsIuIs]:") \
    F(0x016E, date_to_simple_time_utc, "3>+[8IsIsIsIsIsIsIsIs]Iu:Is") \
    F(0x016F, date_to_simple_time_local, "3>+[8IsIsIsIsIsIsIsIs]Iu:Is")

// Counts the rows of the list above, the undispatchable N row included, so 123 rows give 122 cases
// in the call switch. A static_assert in gi_dispa.cpp compares it with the size of function_table,
// so adding or removing a row without changing this number stops the build. It bounds row indexes,
// not function numbers: indexes run from 0 to 122, while the numbers have gaps and reach 0x016F. A
// lookup by number must therefore search; with 123 rows its first probe is row (0 + 123) / 2 = 61.
#define GIDISPATCH_FUNCTION_COUNT (123)

// GIDISPATCH_INTCONSTANTS(C): one row per named constant of glk.h, in the order of
// enumeration (alphabetical, except that imagealign_InlineUp stands last of its group).
#define GIDISPATCH_INTCONSTANTS(C) \
    C(evtype_Arrange) \
    C(evtype_CharInput) \
    C(evtype_Hyperlink) \
    C(evtype_LineInput) \
    C(evtype_MouseInput) \
    C(evtype_None) \
    C(evtype_Redraw) \
    C(evtype_SoundNotify) \
    C(evtype_Timer) \
    C(evtype_VolumeNotify) \
    C(filemode_Read) \
    C(filemode_ReadWrite) \
    C(filemode_Write) \
    C(filemode_WriteAppend) \
    C(fileusage_BinaryMode) \
    C(fileusage_Data) \
    C(fileusage_InputRecord) \
    C(fileusage_SavedGame) \
    C(fileusage_TextMode) \
    C(fileusage_Transcript) \
    C(fileusage_TypeMask) \
    C(gestalt_CharInput) \
    C(gestalt_CharOutput) \
    C(gestalt_CharOutput_ApproxPrint) \
    C(gestalt_CharOutput_CannotPrint) \
    C(gestalt_CharOutput_ExactPrint) \
    C(gestalt_DateTime) \
    C(gestalt_DrawImage) \
    C(gestalt_Graphics) \
    C(gestalt_GraphicsTransparency) \
    C(gestalt_HyperlinkInput) \
    C(gestalt_Hyperlinks) \
    C(gestalt_LineInput) \
    C(gestalt_LineInputEcho) \
    C(gestalt_LineTerminatorKey) \
    C(gestalt_LineTerminators) \
    C(gestalt_MouseInput) \
    C(gestalt_ResourceStream) \
    C(gestalt_Sound) \
    C(gestalt_Sound2) \
    C(gestalt_SoundMusic) \
    C(gestalt_SoundNotify) \
    C(gestalt_SoundVolume) \
    C(gestalt_Timer) \
    C(gestalt_Unicode) \
    C(gestalt_UnicodeNorm) \
    C(gestalt_Version) \
    C(imagealign_InlineCenter) \
    C(imagealign_InlineDown) \
    C(imagealign_MarginLeft) \
    C(imagealign_MarginRight) \
    C(imagealign_InlineUp) \
    C(keycode_Delete) \
    C(keycode_Down) \
    C(keycode_End) \
    C(keycode_Escape) \
    C(keycode_Func1) \
    C(keycode_Func10) \
    C(keycode_Func11) \
    C(keycode_Func12) \
    C(keycode_Func2) \
    C(keycode_Func3) \
    C(keycode_Func4) \
    C(keycode_Func5) \
    C(keycode_Func6) \
    C(keycode_Func7) \
    C(keycode_Func8) \
    C(keycode_Func9) \
    C(keycode_Home) \
    C(keycode_Left) \
    C(keycode_MAXVAL) \
    C(keycode_PageDown) \
    C(keycode_PageUp) \
    C(keycode_Return) \
    C(keycode_Right) \
    C(keycode_Tab) \
    C(keycode_Unknown) \
    C(keycode_Up) \
    C(seekmode_Current) \
    C(seekmode_End) \
    C(seekmode_Start) \
    C(style_Alert) \
    C(style_BlockQuote) \
    C(style_Emphasized) \
    C(style_Header) \
    C(style_Input) \
    C(style_NUMSTYLES) \
    C(style_Normal) \
    C(style_Note) \
    C(style_Preformatted) \
    C(style_Subheader) \
    C(style_User1) \
    C(style_User2) \
    C(stylehint_BackColor) \
    C(stylehint_Indentation) \
    C(stylehint_Justification) \
    C(stylehint_NUMHINTS) \
    C(stylehint_Oblique) \
    C(stylehint_ParaIndentation) \
    C(stylehint_Proportional) \
    C(stylehint_ReverseColor) \
    C(stylehint_Size) \
    C(stylehint_TextColor) \
    C(stylehint_Weight) \
    C(stylehint_just_Centered) \
    C(stylehint_just_LeftFlush) \
    C(stylehint_just_LeftRight) \
    C(stylehint_just_RightFlush) \
    C(winmethod_Above) \
    C(winmethod_Below) \
    C(winmethod_Border) \
    C(winmethod_BorderMask) \
    C(winmethod_DirMask) \
    C(winmethod_DivisionMask) \
    C(winmethod_Fixed) \
    C(winmethod_Left) \
    C(winmethod_NoBorder) \
    C(winmethod_Proportional) \
    C(winmethod_Right) \
    C(wintype_AllTypes) \
    C(wintype_Blank) \
    C(wintype_Graphics) \
    C(wintype_Pair) \
    C(wintype_TextBuffer) \
    C(wintype_TextGrid)

// Must equal the number of rows above, which a static_assert in gi_dispa.cpp checks against
// intconstant_table. The last valid index for gidispatch_get_intconst is thus 124, and 125 already
// gives null. The check covers only the number of rows: two rows that change places still compile,
// but callers that enumerate by index then see them in the new order. No lookup here searches this
// table, so its order matters only to such callers, unlike the function list, whose ascending
// order is itself asserted.
#define GIDISPATCH_INTCONST_COUNT (125)

#endif
