% A report that cannot be written costs a warning naming the file; the run's
% results are still returned.
function test_unwritable_report()
  args = six_point_call();
  reference = cell(1, 10);
  [reference{:}] = Trelvikf(args{:});

  % A directory in the way of the file stops even a privileged user.
  delete('TrelvikOut.TXT');
  mkdir('TrelvikOut.TXT');
  lastwarn('');
  out = cell(1, 10);
  [out{:}] = Trelvikf(args{:});
  [message, id] = lastwarn();
  check(strcmp(message, 'Trelvikf: could not write the run report TrelvikOut.TXT'), ...
        'warning "%s"', message);
  check(strcmp(id, 'Trelvikf:reportNotWritten'), 'warning identifier "%s"', id);
  for k = 1:10
    check(isequaln(out{k}, reference{k}), 'output %d differs when the report is not written', k);
  end
  rmdir('TrelvikOut.TXT');

  % A read-only working directory (only meaningful when permissions bind us).
  mkdir('locked');
  cd('locked');
  unwind_protect
    [~] = system('chmod a-w .');
    probe = fopen('probe', 'w');
    if probe < 0
      lastwarn('');
      [out{:}] = Trelvikf(args{:});
      check(strcmp(lastwarn(), 'Trelvikf: could not write the run report TrelvikOut.TXT'), ...
            'no warning in a read-only directory');
      check(isequaln(out{1}, reference{1}), 'results differ in a read-only directory');
    else
      fclose(probe);
      delete('probe');
    end
  unwind_protect_cleanup
    [~] = system('chmod u+w .');
    cd('..');
  end_unwind_protect

  % Warnings turned into errors end the call like any other error.
  warning('error', 'Trelvikf:reportNotWritten');
  mkdir('TrelvikOut.TXT');
  failed = false;
  try
    [out{:}] = Trelvikf(args{:});
  catch err
    failed = ~isempty(strfind(err.message, 'TrelvikOut.TXT'));
  end
  warning('on', 'Trelvikf:reportNotWritten');
  check(failed, 'a warning turned into an error did not end the call');
end
