# zq_add_board_library: filled in with the export layer.
