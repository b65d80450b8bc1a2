## Run by pkg install once the files are in place. The help of the MEX file
## Trelvikf is the function file Trelvikf.m, which Octave reads only from the
## MEX file's own folder; pkg puts .m files in the package folder and MEX
## files in its architecture folder, so the help file moves to the latter.
function post_install (desc)
  found = dir (fullfile (desc.archprefix, "*", "Trelvikf.mex"));
  help_file = fullfile (desc.dir, "Trelvikf.m");
  if (numel (found) != 1 || ! exist (help_file, "file"))
    error ("trelvikf: post_install: Trelvikf.mex or its help Trelvikf.m not found");
  endif
  [ok, msg] = movefile (help_file, found(1).folder);
  if (! ok)
    error ("trelvikf: post_install: cannot move Trelvikf.m beside Trelvikf.mex: %s", msg);
  endif
endfunction
