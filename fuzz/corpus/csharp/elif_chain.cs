#if A0
class C0 {}
#elif A1
class C1 {}
#elif A2
class C2 {}
#elif A3
class C3 {}
#elif A4
class C4 {}
#elif A5
class C5 {}
#elif A6
class C6 {}
#elif A7
class C7 {}
#elif A8
class C8 {}
#elif A9
class C9 {}
#elif A10
class C10 {}
#elif A11
class C11 {}
#elif A12
class C12 {}
#elif A13
class C13 {}
#elif A14
class C14 {}
#elif A15
class C15 {}
#elif A16
class C16 {}
#elif A17
class C17 {}
#elif A18
class C18 {}
#elif A19
class C19 {}
#elif A20
class C20 {}
#elif A21
class C21 {}
#elif A22
class C22 {}
#elif A23
class C23 {}
#elif A24
class C24 {}
#elif A25
class C25 {}
#elif A26
class C26 {}
#elif A27
class C27 {}
#elif A28
class C28 {}
#elif A29
class C29 {}
#elif A30
class C30 {}
#elif A31
class C31 {}
#elif A32
class C32 {}
#elif A33
class C33 {}
#elif A34
class C34 {}
#elif A35
class C35 {}
#elif A36
class C36 {}
#elif A37
class C37 {}
#elif A38
class C38 {}
#elif A39
class C39 {}
#elif A40
class C40 {}
#elif A41
class C41 {}
#elif A42
class C42 {}
#elif A43
class C43 {}
#elif A44
class C44 {}
#elif A45
class C45 {}
#elif A46
class C46 {}
#elif A47
class C47 {}
#elif A48
class C48 {}
#elif A49
class C49 {}
#elif A50
class C50 {}
#elif A51
class C51 {}
#elif A52
class C52 {}
#elif A53
class C53 {}
#elif A54
class C54 {}
#elif A55
class C55 {}
#elif A56
class C56 {}
#elif A57
class C57 {}
#elif A58
class C58 {}
#elif A59
class C59 {}
#elif A60
class C60 {}
#elif A61
class C61 {}
#elif A62
class C62 {}
#elif A63
class C63 {}
#elif A64
class C64 {}
#elif A65
class C65 {}
#elif A66
class C66 {}
#elif A67
class C67 {}
#elif A68
class C68 {}
#elif A69
class C69 {}
#elif A70
class C70 {}
#elif A71
class C71 {}
#elif A72
class C72 {}
#elif A73
class C73 {}
#elif A74
class C74 {}
#elif A75
class C75 {}
#elif A76
class C76 {}
#elif A77
class C77 {}
#elif A78
class C78 {}
#elif A79
class C79 {}
#elif A80
class C80 {}
#elif A81
class C81 {}
#elif A82
class C82 {}
#elif A83
class C83 {}
#elif A84
class C84 {}
#elif A85
class C85 {}
#elif A86
class C86 {}
#elif A87
class C87 {}
#elif A88
class C88 {}
#elif A89
class C89 {}
#elif A90
class C90 {}
#elif A91
class C91 {}
#elif A92
class C92 {}
#elif A93
class C93 {}
#elif A94
class C94 {}
#elif A95
class C95 {}
#elif A96
class C96 {}
#elif A97
class C97 {}
#elif A98
class C98 {}
#elif A99
class C99 {}
#elif A100
class C100 {}
#elif A101
class C101 {}
#elif A102
class C102 {}
#elif A103
class C103 {}
#elif A104
class C104 {}
#elif A105
class C105 {}
#elif A106
class C106 {}
#elif A107
class C107 {}
#elif A108
class C108 {}
#elif A109
class C109 {}
#elif A110
class C110 {}
#elif A111
class C111 {}
#elif A112
class C112 {}
#elif A113
class C113 {}
#elif A114
class C114 {}
#elif A115
class C115 {}
#elif A116
class C116 {}
#elif A117
class C117 {}
#elif A118
class C118 {}
#elif A119
class C119 {}
#elif A120
class C120 {}
#elif A121
class C121 {}
#elif A122
class C122 {}
#elif A123
class C123 {}
#elif A124
class C124 {}
#elif A125
class C125 {}
#elif A126
class C126 {}
#elif A127
class C127 {}
#elif A128
class C128 {}
#elif A129
class C129 {}
#elif A130
class C130 {}
#elif A131
class C131 {}
#elif A132
class C132 {}
#elif A133
class C133 {}
#elif A134
class C134 {}
#elif A135
class C135 {}
#elif A136
class C136 {}
#elif A137
class C137 {}
#elif A138
class C138 {}
#elif A139
class C139 {}
#elif A140
class C140 {}
#elif A141
class C141 {}
#elif A142
class C142 {}
#elif A143
class C143 {}
#elif A144
class C144 {}
#elif A145
class C145 {}
#elif A146
class C146 {}
#elif A147
class C147 {}
#elif A148
class C148 {}
#elif A149
class C149 {}
#elif A150
class C150 {}
#elif A151
class C151 {}
#elif A152
class C152 {}
#elif A153
class C153 {}
#elif A154
class C154 {}
#elif A155
class C155 {}
#elif A156
class C156 {}
#elif A157
class C157 {}
#elif A158
class C158 {}
#elif A159
class C159 {}
#elif A160
class C160 {}
#elif A161
class C161 {}
#elif A162
class C162 {}
#elif A163
class C163 {}
#elif A164
class C164 {}
#elif A165
class C165 {}
#elif A166
class C166 {}
#elif A167
class C167 {}
#elif A168
class C168 {}
#elif A169
class C169 {}
#elif A170
class C170 {}
#elif A171
class C171 {}
#elif A172
class C172 {}
#elif A173
class C173 {}
#elif A174
class C174 {}
#elif A175
class C175 {}
#elif A176
class C176 {}
#elif A177
class C177 {}
#elif A178
class C178 {}
#elif A179
class C179 {}
#elif A180
class C180 {}
#elif A181
class C181 {}
#elif A182
class C182 {}
#elif A183
class C183 {}
#elif A184
class C184 {}
#elif A185
class C185 {}
#elif A186
class C186 {}
#elif A187
class C187 {}
#elif A188
class C188 {}
#elif A189
class C189 {}
#elif A190
class C190 {}
#elif A191
class C191 {}
#elif A192
class C192 {}
#elif A193
class C193 {}
#elif A194
class C194 {}
#elif A195
class C195 {}
#elif A196
class C196 {}
#elif A197
class C197 {}
#elif A198
class C198 {}
#elif A199
class C199 {}
#elif A200
class C200 {}
#elif A201
class C201 {}
#elif A202
class C202 {}
#elif A203
class C203 {}
#elif A204
class C204 {}
#elif A205
class C205 {}
#elif A206
class C206 {}
#elif A207
class C207 {}
#elif A208
class C208 {}
#elif A209
class C209 {}
#elif A210
class C210 {}
#elif A211
class C211 {}
#elif A212
class C212 {}
#elif A213
class C213 {}
#elif A214
class C214 {}
#elif A215
class C215 {}
#elif A216
class C216 {}
#elif A217
class C217 {}
#elif A218
class C218 {}
#elif A219
class C219 {}
#elif A220
class C220 {}
#elif A221
class C221 {}
#elif A222
class C222 {}
#elif A223
class C223 {}
#elif A224
class C224 {}
#elif A225
class C225 {}
#elif A226
class C226 {}
#elif A227
class C227 {}
#elif A228
class C228 {}
#elif A229
class C229 {}
#elif A230
class C230 {}
#elif A231
class C231 {}
#elif A232
class C232 {}
#elif A233
class C233 {}
#elif A234
class C234 {}
#elif A235
class C235 {}
#elif A236
class C236 {}
#elif A237
class C237 {}
#elif A238
class C238 {}
#elif A239
class C239 {}
#elif A240
class C240 {}
#elif A241
class C241 {}
#elif A242
class C242 {}
#elif A243
class C243 {}
#elif A244
class C244 {}
#elif A245
class C245 {}
#elif A246
class C246 {}
#elif A247
class C247 {}
#elif A248
class C248 {}
#elif A249
class C249 {}
#elif A250
class C250 {}
#elif A251
class C251 {}
#elif A252
class C252 {}
#elif A253
class C253 {}
#elif A254
class C254 {}
#elif A255
class C255 {}
#elif A256
class C256 {}
#elif A257
class C257 {}
#elif A258
class C258 {}
#elif A259
class C259 {}
#elif A260
class C260 {}
#elif A261
class C261 {}
#elif A262
class C262 {}
#elif A263
class C263 {}
#elif A264
class C264 {}
#elif A265
class C265 {}
#elif A266
class C266 {}
#elif A267
class C267 {}
#elif A268
class C268 {}
#elif A269
class C269 {}
#elif A270
class C270 {}
#elif A271
class C271 {}
#elif A272
class C272 {}
#elif A273
class C273 {}
#elif A274
class C274 {}
#elif A275
class C275 {}
#elif A276
class C276 {}
#elif A277
class C277 {}
#elif A278
class C278 {}
#elif A279
class C279 {}
#elif A280
class C280 {}
#elif A281
class C281 {}
#elif A282
class C282 {}
#elif A283
class C283 {}
#elif A284
class C284 {}
#elif A285
class C285 {}
#elif A286
class C286 {}
#elif A287
class C287 {}
#elif A288
class C288 {}
#elif A289
class C289 {}
#elif A290
class C290 {}
#elif A291
class C291 {}
#elif A292
class C292 {}
#elif A293
class C293 {}
#elif A294
class C294 {}
#elif A295
class C295 {}
#elif A296
class C296 {}
#elif A297
class C297 {}
#elif A298
class C298 {}
#elif A299
class C299 {}
#else
class Z {}
#endif
