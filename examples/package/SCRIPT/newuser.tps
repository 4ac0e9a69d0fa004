// Asks a new caller the questions of the new user application.
program NewUser;
begin
  ShowFile('newuser');
  AskName('Your user name: ');
  AskPassword('Choose a password: ');
  AskText('Where are you calling from? ', 40);
  SaveUser;
end.
