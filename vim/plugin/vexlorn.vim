" SPDX-License-Identifier: MIT
" Editing a file's bytes in vim through its vexlorn dump, so that no edit is lost unseen:
"
"   :VexlornDump {base}              the buffer becomes the dump of its bytes in base 2, 8,
"                                    10 or 16
"   :VexlornRestore                  a dump buffer becomes its bytes again
"   :VexlornSlice {start} [{length}] a new buffer holds the lines of the file's dump that
"                                    show those bytes (base 16, or g:vexlorn_base)
"   :w                               on a dump buffer, writes the bytes it restores to to
"                                    the file; on a slice, patches them into the file
"
" A dump is restored as vexlorn-restore --cells-only reads it: its cells give the bytes and
" all else is checked. A refused dump changes neither the buffer nor the file: the message
" is shown, the cursor goes to the fault, and the quickfix list holds it. The bytes dumped
" are the bytes that :w would write, edits, 'fileencoding', 'bomb', 'fileformat' and 'eol'
" included. The programs are vexlorn, vexlorn-restore and vexlorn-slice on the PATH, or
" g:vexlorn_program, g:vexlorn_restore_program and g:vexlorn_slice_program.
if exists('g:loaded_vexlorn')
  finish
endif
let g:loaded_vexlorn = 1

let s:save_cpo = &cpo
set cpo&vim

function! s:program(variable, name) abort
  return shellescape(get(g:, a:variable, a:name))
endfunction

function! s:error(text) abort
  echohl ErrorMsg | echomsg a:text | echohl None
endfunction

" Runs a command line with its standard error kept apart from its output, whatever
" 'shellredir' says; returns what it wrote on standard error.
function! s:run(command) abort
  let errors = tempname()
  call system(a:command . ' 2> ' . shellescape(errors))
  let status = v:shell_error
  let text = filereadable(errors) ? join(readfile(errors, 'b'), "\n") : ''
  call delete(errors)
  let s:status = status
  return text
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

" The lines of a program's text: CR LF line ends, which the Windows programs write, are
" line ends too, and leave no CR in the buffer.
function! s:text_lines(file) abort
  let lines = readfile(a:file, 'b')
  if !empty(lines) && len(filter(copy(lines[:-2]), 'v:val !~# "\r$"')) == 0
    call map(lines, 'substitute(v:val, "\r$", "", "")')
  endif
  return lines
endfunction

" The buffer becomes `lines`, its last line ending with a newline where `eol` says so, and
" is written back the same way.
function! s:set_lines(lines, eol) abort
  silent %delete _
  call setline(1, a:lines)
  setlocal binary
  let &l:eol = a:eol
endfunction

" The buffer becomes the bytes of `file`.
function! s:read_bytes(file) abort
  let lines = readfile(a:file, 'b')
  let eol = !empty(lines) && lines[-1] ==# ''
  if eol
    call remove(lines, -1)
  endif
  call s:set_lines(lines, eol)
endfunction

" The buffer becomes the dump text of `file`, every line ending with a newline: a whole
" dump's closing newline is its last, empty line.
function! s:read_dump(file) abort
  let lines = s:text_lines(a:file)
  if !empty(lines) && lines[-1] ==# ''
    call remove(lines, -1)
  endif
  call s:set_lines(lines, 1)
endfunction

" A restore's message as the plugin shows it: the temporary file's name gives way to the
" program's, and no option is offered that the plugin does not pass.
function! s:shown(message, dump) abort
  let text = substitute(a:message, '\V' . escape(a:dump, '\') . ':', 'vexlorn-restore: ', '')
  return substitute(text, '; with --loose, --cells-only takes .*$', '', '')
endfunction

" The message of a refused dump, read from the restore's standard error: the cursor goes
" to its line and column, the quickfix list holds it, and it is shown.
function! s:show_refusal(output, dump) abort
  let message = substitute(a:output, '\n\+$', '', '')
  let place = matchlist(message, '\V' . escape(a:dump, '\') . '\v:(\d+):(\d+): (.*)$')
  if empty(place)
    call s:error(message)
    return
  endif
  let text = s:shown(place[3], a:dump)
  call cursor(str2nr(place[1]), str2nr(place[2]))
  call setqflist([{'bufnr': bufnr('%'), 'lnum': str2nr(place[1]), 'col': str2nr(place[2]),
        \ 'text': text, 'type': 'E'}])
  call s:error('vexlorn-restore: ' . place[1] . ':' . place[2] . ': ' . text)
endfunction

" A note the restore wrote though it succeeded, such as character columns that disagree
" with their cells.
function! s:show_note(output, dump) abort
  for line in split(a:output, '\n')
    echomsg s:shown(line, a:dump)
  endfor
endfunction

" Runs the restore's words on the buffer's dump, which always gets its closing newline,
" whatever 'eol' says; true when it restored.
function! s:restore_with(words) abort
  let dump = tempname()
  call s:write_lines(dump, 1)
  let output = s:run(s:program('vexlorn_restore_program', 'vexlorn-restore') . ' ' . a:words
        \ . ' ' . shellescape(dump) . ' ' . b:vexlorn_base)
  let restored = s:status == 0
  if restored
    call s:show_note(output, dump)
  else
    call s:show_refusal(output, dump)
  endif
  call delete(dump)
  return restored
endfunction

" ---- dump mode

" Whether the buffer still holds the dump: not once it was read again (:e!), or its changes
" were undone to before the dump, whether or not new ones were made since.
function! s:is_dump() abort
  if !exists('b:vexlorn_base')
    return 0
  endif
  let tree = undotree()
  let on_this_branch = index(map(copy(tree.entries), 'v:val.seq'), b:vexlorn_change) >= 0
  if !empty(tree.entries) && (!on_this_branch || tree.seq_cur < b:vexlorn_change)
    call s:leave_dump_mode()
    return 0
  endif
  return 1
endfunction

function! s:leave_dump_mode() abort
  unlet! b:vexlorn_base b:vexlorn_change
  augroup vexlorn_dump
    autocmd! * <buffer>
  augroup END
endfunction

function! s:enter_dump_mode(base) abort
  let b:vexlorn_base = a:base
  let b:vexlorn_change = changenr()
  augroup vexlorn_dump
    autocmd! * <buffer>
    autocmd BufWriteCmd <buffer> call s:write_restored()
    autocmd BufReadPost <buffer> call s:leave_dump_mode()
  augroup END
endfunction

" The bytes that :w would write, into `file`: vim's own write, with the buffer's encoding,
" byte-order mark, line ends and final newline. False after the message when it cannot
" write them exactly (a character that the encoding has no bytes for).
function! s:write_bytes_as_vim_would(file) abort
  let encoding = &l:fileencoding
  if !&l:binary && encoding !=# '' && encoding !=# &encoding
    for number in range(1, line('$'))
      let text = getline(number)
      " A character the encoding lacks does not come back as itself.
      if iconv(iconv(text, &encoding, encoding), encoding, &encoding) !=# text
        call s:error(printf('VexlornDump: the buffer cannot be written as its bytes: line %d '
              \ . 'has a character that %s has no bytes for', number, encoding))
        return 0
      endif
    endfor
  endif
  try
    execute 'silent keepalt noautocmd write! ' . fnameescape(a:file)
  catch
    call s:error('VexlornDump: the buffer cannot be written as its bytes: ' . v:exception)
    return 0
  endtry
  return 1
endfunction

function! s:dump(base) abort
  if index(['2', '8', '10', '16'], a:base) < 0
    call s:error('VexlornDump: the base is 2, 8, 10 or 16')
    return
  endif
  if s:is_dump()
    call s:error('VexlornDump: the buffer is a dump already')
    return
  endif
  if expand('%') ==# ''
    call s:error('VexlornDump: the buffer has no file name, which :w would write its bytes '
          \ . 'to; give it one first (:file NAME)')
    return
  endif
  let file = expand('%:p')
  let bytes = file  " the file's own bytes, whatever the buffer made of them
  if &modified || !filereadable(file)
    let bytes = tempname()
    if !s:write_bytes_as_vim_would(bytes)
      call delete(bytes)
      return
    endif
  endif
  let dump = tempname()
  let errors = s:run(s:program('vexlorn_program', 'vexlorn') . ' ' . shellescape(bytes) . ' '
        \ . a:base . ' > ' . shellescape(dump))
  if bytes !=# file
    call delete(bytes)
  endif
  if s:status != 0
    " vexlorn says what went wrong after its banner, or on standard error.
    let said = filereadable(dump) ? readfile(dump)[2:] : []
    call s:error('VexlornDump: ' . join(said + split(errors, '\n'), ' '))
    call delete(dump)
    return
  endif
  let modified = &modified
  call s:read_dump(dump)
  call delete(dump)
  call s:enter_dump_mode(a:base)
  let &l:modified = modified
endfunction

" What vim says after a write of its own.
function! s:say_written(target, how) abort
  echomsg printf('"%s" %d bytes written, %s', fnamemodify(a:target, ':~:.'),
        \ getfsize(a:target), a:how)
endfunction

" :w on a dump buffer: the restored bytes go to the file, which a refusal leaves as it was.
" A buffer that is no longer a dump is written as vim writes it.
function! s:write_restored() abort
  let target = expand('<afile>:p')
  if !s:is_dump()
    execute 'noautocmd write' . (v:cmdbang ? '!' : '') . ' ' . fnameescape(target)
    return
  endif
  if s:restore_with('-o ' . shellescape(target) . ' --cells-only')
    " As vim's own :w NAME, a write to another file leaves the buffer modified.
    if target ==# expand('%:p') || &cpoptions =~# '+'
      setlocal nomodified
    endif
    call s:say_written(target, 'restored from the dump')
  endif
endfunction

function! s:restore_buffer() abort
  if !s:is_dump()
    call s:error('VexlornRestore: the buffer is not a dump (:VexlornDump)')
    return
  endif
  let bytes = tempname()
  if s:restore_with('-o ' . shellescape(bytes) . ' --cells-only')
    call s:read_bytes(bytes)
    call s:leave_dump_mode()
  endif
  call delete(bytes)
endfunction

" ---- slices of big files

" :w on a slice buffer: its lines are patched into the file, checked whole first.
function! s:write_slice() abort
  if s:restore_with('--patch ' . shellescape(b:vexlorn_sliced) . ' --cells-only')
    setlocal nomodified
    call s:say_written(b:vexlorn_sliced, 'patched from the slice')
  endif
endfunction

function! s:slice(...) abort
  let file = expand('%:p')
  let base = get(g:, 'vexlorn_base', 16) . ''
  if expand('%') ==# '' || !filereadable(file)
    call s:error('VexlornSlice: the buffer has no file on the disk to slice')
    return
  endif
  if base ==# '2'
    call s:error('VexlornSlice: a slice has lines in base 8, 10 or 16, not 2')
    return
  endif
  let words = join(map(copy(a:000), 'shellescape(v:val)'), ' ')
  let lines = tempname()
  let errors = s:run(s:program('vexlorn_slice_program', 'vexlorn-slice') . ' '
        \ . shellescape(file) . ' ' . base . ' ' . words . ' > ' . shellescape(lines))
  if s:status != 0
    call s:error('VexlornSlice: ' . substitute(errors, '\n', ' ', 'g'))
    call delete(lines)
    return
  endif
  new
  setlocal buftype=acwrite bufhidden=wipe noswapfile
  execute 'silent file ' . fnameescape(fnamemodify(file, ':t') . ' [slice ' . join(a:000, ' ')
        \ . ']')
  call s:read_dump(lines)
  call delete(lines)
  let b:vexlorn_base = base
  let b:vexlorn_sliced = file
  setlocal nomodified
  augroup vexlorn_dump
    autocmd! * <buffer>
    autocmd BufWriteCmd <buffer> call s:write_slice()
  augroup END
endfunction

command! -nargs=1 VexlornDump call s:dump(<q-args>)
command! -nargs=0 VexlornRestore call s:restore_buffer()
command! -nargs=+ VexlornSlice call s:slice(<f-args>)

let &cpo = s:save_cpo
unlet s:save_cpo
