" SPDX-License-Identifier: MIT
" Editing a file's bytes in vim through its vexlorn dump, so that no edit is lost unseen:
"
"   :VexlornDump {base}  the buffer becomes the dump of its bytes in base 2, 8, 10 or 16
"   :VexlornRestore      a dump buffer becomes its bytes again
"   :w                   on a dump buffer, writes the bytes it restores to to the file
"
" A dump is restored as vexlorn-restore --cells-only reads it: its cells give the bytes and
" all else is checked. A refused dump changes neither the buffer nor the file: the message
" is shown, the cursor goes to the fault, and the quickfix list holds it. The programs are
" vexlorn and vexlorn-restore on the PATH, or g:vexlorn_program and
" g:vexlorn_restore_program.
if exists('g:loaded_vexlorn')
  finish
endif
let g:loaded_vexlorn = 1

let s:save_cpo = &cpo
set cpo&vim

function! s:vexlorn() abort
  return shellescape(get(g:, 'vexlorn_program', 'vexlorn'))
endfunction

function! s:restore() abort
  return shellescape(get(g:, 'vexlorn_restore_program', 'vexlorn-restore'))
endfunction

" Writes the buffer's lines to `file` as they are, each ending with a newline but the last,
" which ends with one where `eol` says so; an empty buffer is an empty file. NUL bytes,
" which the buffer holds as newlines within a line, go back as NUL.
function! s:write_lines(file, eol) abort
  if line2byte(line('$') + 1) == -1
    call writefile([], a:file, 'b')
    return
  endif
  let lines = getline(1, '$')
  if a:eol
    call add(lines, '')
  endif
  call writefile(lines, a:file, 'b')
endfunction

" The buffer becomes the lines of `file`, read as bytes: its last line ends with a newline
" where the file does, and the buffer is written back the same way.
function! s:read_lines(file) abort
  let lines = readfile(a:file, 'b')
  let eol = !empty(lines) && lines[-1] ==# ''
  if eol
    call remove(lines, -1)
  endif
  silent %delete _
  call setline(1, lines)
  setlocal binary
  let &l:eol = eol
endfunction

" The message of a refused dump, read from the restore's standard error: the cursor goes
" to its line and column, the quickfix list holds it, and it is shown.
function! s:show_refusal(output, dump) abort
  let message = substitute(a:output, '\n\+$', '', '')
  let place = matchlist(message, '\V' . escape(a:dump, '\') . '\v:(\d+):(\d+): (.*)$')
  if empty(place)
    echohl ErrorMsg | echomsg message | echohl None
    return
  endif
  call cursor(str2nr(place[1]), str2nr(place[2]))
  call setqflist([{'bufnr': bufnr('%'), 'lnum': str2nr(place[1]), 'col': str2nr(place[2]),
        \ 'text': place[3], 'type': 'E'}])
  echohl ErrorMsg | echomsg 'vexlorn-restore: ' . place[1] . ':' . place[2] . ': ' . place[3]
  echohl None
endfunction

" A note the restore wrote though it succeeded, such as character columns that disagree
" with their cells, shown without the temporary file's name.
function! s:show_note(output, dump) abort
  for line in split(a:output, '\n')
    echomsg substitute(line, '\V' . escape(a:dump, '\'), 'vexlorn-restore: ', '')
  endfor
endfunction

" Restores the dump buffer to `target`; true when it restored. The dump always gets its
" closing newline, whatever 'eol' a binary file left.
function! s:restore_to(target) abort
  let dump = tempname()
  call s:write_lines(dump, 1)
  let output = system(s:restore() . ' -o ' . shellescape(a:target) . ' --cells-only '
        \ . shellescape(dump) . ' ' . b:vexlorn_base)
  let restored = v:shell_error == 0
  if restored
    call s:show_note(output, dump)
  else
    call s:show_refusal(output, dump)
  endif
  call delete(dump)
  return restored
endfunction

function! s:dump(base) abort
  if index(['2', '8', '10', '16'], a:base) < 0
    echohl ErrorMsg | echomsg 'VexlornDump: the base is 2, 8, 10 or 16' | echohl None
    return
  endif
  if exists('b:vexlorn_base')
    echohl ErrorMsg | echomsg 'VexlornDump: the buffer is a dump already' | echohl None
    return
  endif
  let file = expand('%:p')
  let bytes = tempname()
  if !&modified && filereadable(file)
    let bytes = file  " the file's own bytes, whatever the buffer made of them
  elseif !&l:binary && &l:fileformat !=# 'unix'
    echohl ErrorMsg | echomsg 'VexlornDump: read the file as bytes first (:e ++bin)'
    echohl None
    return
  else
    call s:write_lines(bytes, &l:binary ? &l:eol : &l:eol || &l:fixeol)
  endif
  let dump = tempname()
  call system(s:vexlorn() . ' ' . shellescape(bytes) . ' ' . a:base . ' > ' . shellescape(dump))
  let status = v:shell_error
  if bytes !=# file
    call delete(bytes)
  endif
  if status != 0
    echohl ErrorMsg | echomsg 'VexlornDump: ' . join(readfile(dump)[2:], ' ') | echohl None
    call delete(dump)
    return
  endif
  let modified = &modified
  call s:read_lines(dump)
  call delete(dump)
  let b:vexlorn_base = a:base
  let &l:modified = modified
  augroup vexlorn_dump
    autocmd! * <buffer>
    autocmd BufWriteCmd <buffer> call s:write_restored()
  augroup END
endfunction

" :w on a dump buffer: the restored bytes go to the file, which a refusal leaves as it was.
function! s:write_restored() abort
  if s:restore_to(expand('<afile>:p'))
    setlocal nomodified
  endif
endfunction

function! s:restore_buffer() abort
  if !exists('b:vexlorn_base')
    echohl ErrorMsg | echomsg 'VexlornRestore: the buffer is not a dump (:VexlornDump)'
    echohl None
    return
  endif
  let bytes = tempname()
  if s:restore_to(bytes)
    call s:read_lines(bytes)
    unlet b:vexlorn_base
    augroup vexlorn_dump
      autocmd! * <buffer>
    augroup END
  endif
  call delete(bytes)
endfunction

command! -nargs=1 VexlornDump call s:dump(<q-args>)
command! -nargs=0 VexlornRestore call s:restore_buffer()

let &cpo = s:save_cpo
unlet s:save_cpo
