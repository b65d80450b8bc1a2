% RUN_IN_SCRATCH_DIR  Runs the test function NAME in a fresh temporary working
% directory (each run writes its report there) and exits Octave with 0 when
% it passes, 1 when it raises an error.
function run_in_scratch_dir(name)
  home = pwd();
  scratch = tempname();
  mkdir(scratch);
  cd(scratch);
  status = 0;
  try
    feval(name);
    printf('%s: passed\n', name);
  catch err
    status = 1;
    fprintf(2, '%s: FAILED: %s\n', name, err.message);
    for k = 1:numel(err.stack)
      fprintf(2, '  at %s line %d\n', err.stack(k).name, err.stack(k).line);
    end
  end
  cd(home);
  confirm_recursive_rmdir(false, 'local');
  [~] = system(['chmod -R u+w ''' scratch '''']);
  rmdir(scratch, 's');
  exit(status);
end
